// Values from outside quoted in messages: nothing in them drives the terminal.
#include "base/visible_text.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(VisibleText, ShowsControlBytesAndKeepsPrintableText) {
    struct Row {
        const char* name;
        std::string in;
        // Control bytes come out as a caret and the byte with bit 0x40 flipped, so 0x1b gives ^[
        // and 0x7f gives ^?.
        std::string out;
    };
    // Literals are split after \x9b because a hex escape swallows the hex digits that follow, and
    // "\x9b2J" would take the 2 as well. The explicit length 6 in the line ends row keeps the NUL
    // and the c behind it.
    const Row rows[] = {
        {"plain", "/tmp/screen.png", "/tmp/screen.png"},
        {"escape sequence", "\x1b[31mred", "^[[31mred"},
        {"bell and delete", std::string("a\x07z\x7f", 4), "a^Gz^?"},
        {"line ends and nul", std::string("a\r\nb\0c", 6), "a^M^Jb^@c"},
        {"raw C1 introducer", "x\x9b" "2J", "x\\x9B2J"},
        {"C1 introducer in UTF-8", "x\xc2\x9b" "2J", "x\\xC2\\x9B2J"},
        {"umlaut and euro in UTF-8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
        {"no UTF-8", "\xff\xfe", "\\xFF\\xFE"},
        {"cut sequence", "a\xe2\x82", "a\\xE2\\x82"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(visibleText(row.in), row.out);
    }
}

}  // namespace
}  // namespace sim
