// How a reply from the panel is held against the built-in display's.
// Whatever the command language fixes is compared exactly: the text cursor
// after T?P, ACK or NAK after EE, and all free after an erase.  What
// describes the panel itself is compared by its form: after ?V a
// well-formed reply to ?V with a printable answer (the firmware version),
// after E?F before an erase a reply to E?F whose answer is a decimal number
// no larger than the EEPROM.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_REPLY_RULES_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_REPLY_RULES_H

#include "sim/display/frame_decoder.h"

#include <string>

namespace kelvo_check {

enum class Comparison : uint8_t { kExact, kVersionForm, kFreeBytesForm };

// `freeBytesKnown`: an erase has made every EEPROM byte free.
Comparison comparisonFor(const sim::display::DecodedReply& expected, bool freeBytesKnown);

// "exactly" or "by form", for the report.
std::string describeComparison(Comparison how);

// What the panel must send: the built-in display's reply where it is
// compared exactly, else the form ("a reply to ?V with printable text").
std::string describeExpected(const sim::display::DecodedReply& expected, Comparison how);

// Empty when `actual` passes against `expected`; else why not.
std::string replyProblem(const sim::display::DecodedReply& expected, const sim::display::DecodedReply& actual,
                         Comparison how);

// The bytes of a decoded item as they were on the line.
std::string replyBytes(const sim::display::DecodedReply& reply);

// A reply as the display's reply decoder names it, with a run of stray
// bytes as one: "reply T?P \"5,2\"", "ACK", "unknown \"\x07\"".
std::string describeReply(const sim::display::DecodedReply& reply);

}  // namespace kelvo_check

#endif
