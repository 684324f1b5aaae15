// The DOS command tail split into arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/command_tail.h"

namespace {

// Feeds raw command tails to dos::splitCommandTail and compares the arguments found. The helper
// split gives each tail a writable buffer with one byte to spare and copies the arguments into
// strings before that buffer goes away; its maxArgs must not exceed the 16 pointers it holds.
std::vector<std::string> split(const std::string& tail, int maxArgs = 16) {
    std::vector<char> text(tail.begin(), tail.end());
    text.push_back('?');  // the one spare byte; must be overwritten
    char* args[16];
    int n = dos::splitCommandTail(text.data(), int(tail.size()), args, maxArgs);
    return std::vector<std::string>(args, args + n);
}

using Args = std::vector<std::string>;

TEST(DosCommandTail, Splits) {
    struct Case {
        const char* tail;
        Args args;
    } cases[] = {
        {"", {}},
        {"\r", {}},
        {" COM1\r", {"COM1"}},
        {" x ? COM3 y\r", {"x", "?", "COM3", "y"}},
        {"\t com2\t\tCOM4  \r", {"com2", "COM4"}},
        {" a\rCOM3", {"a"}},  // nothing counts behind the carriage return
        {" \"two words\" x\r", {"two words", "x"}},
        {" a\"b c\"d \"\"\r", {"ab cd", ""}},
        {" \"open quote\r", {"open quote"}},
        {" no-terminator", {"no-terminator"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.tail), c.args) << "tail \"" << c.tail << "\"";
}

TEST(DosCommandTail, StopsAtTheArgumentLimit) {
    EXPECT_EQ(split(" a b c d\r", 2), (Args{"a", "b"}));
}

// With no carriage return to overwrite, the terminator has to go into the spare byte. A '?' left
// there would show up behind the 126 expected characters.
TEST(DosCommandTail, FullLengthTailWithoutCarriageReturn) {
    std::string tail(127, 'x');
    tail[0] = ' ';
    Args args = split(tail);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], std::string(126, 'x'));
}

}  // namespace
