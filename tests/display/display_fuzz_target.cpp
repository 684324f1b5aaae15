// libFuzzer target for the display's parsers: the input goes byte by byte
// into a Display (beside a frame decoder of its own, see DisplayChecker) and
// into a reply decoder, and any broken invariant aborts with its message, so
// that the fuzzer keeps the input as a crash.
#include "tests/display/parser_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(const sim::display::testing::FaultLog& check, const char* which) {
    if (check.ok()) return;
    std::fprintf(stderr, "%s: %s\n", which, check.fault().c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    sim::display::testing::DisplayChecker display;
    sim::display::testing::ReplyChecker replies;
    for (std::size_t i = 0; i < size; ++i) {
        display.feed(data[i]);
        replies.feed(data[i]);
    }
    display.finish();
    replies.finish();
    require(display, "display");
    require(replies, "reply decoder");
    return 0;
}
