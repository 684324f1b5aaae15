/*
 * Decides whether a reply from the panel passes, and words the expectation and the difference for
 * the report. comparisonFor picks the kind of comparison from the expected reply; the same value
 * must then go to describeExpected and replyProblem, so that what is announced is what is tested.
 * An empty string from replyProblem means a pass.
 */
#include "tools/kelvo-check/reply_rules.h"

#include "sim/display/display.h"

#include <algorithm>
#include <charconv>

namespace kelvo_check {
namespace {

using sim::display::CommandId;
using sim::display::DecodedReply;

bool answers(const DecodedReply& reply, CommandId query) {
    return reply.kind == DecodedReply::Kind::Reply && reply.query && reply.query->id == query;
}

// ASCII and the display's code-page-437 letters above it; 0x7F and 0xFF
// draw nothing.
bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: 0x82 would otherwise compare as -126 and miss the
        // upper range.
        const auto b = uint8_t(c);
        return (b >= 0x20 && b < 0x7F) || (b >= 0x80 && b < 0xFF);
    });
}

bool sameReply(const DecodedReply& a, const DecodedReply& b) {
    return a.kind == b.kind && a.query == b.query && a.text == b.text && a.byte == b.byte;
}

}  // namespace

Comparison comparisonFor(const DecodedReply& expected, bool freeBytesKnown) {
    if (answers(expected, CommandId::QueryVersion)) return Comparison::kVersionForm;
    // Before an erase only the panel knows its free bytes, so the form has to do; once
    // freeBytesKnown is set, the same query falls through to the exact comparison.
    if (answers(expected, CommandId::EQueryF) && !freeBytesKnown) return Comparison::kFreeBytesForm;
    return Comparison::kExact;
}

std::string describeComparison(Comparison how) { return how == Comparison::kExact ? "exactly" : "by form"; }

std::string describeExpected(const DecodedReply& expected, Comparison how) {
    switch (how) {
    case Comparison::kExact: return describeReply(expected);
    case Comparison::kVersionForm: return "a reply to ?V with printable text";
    case Comparison::kFreeBytesForm:
        return "a reply to E?F with a number from 0 to " + std::to_string(sim::display::Display::kEepromBytes);
    }
    return {};
}

std::string replyProblem(const DecodedReply& expected, const DecodedReply& actual, Comparison how) {
    switch (how) {
    case Comparison::kExact:
        if (sameReply(expected, actual)) return {};
        return "expected " + describeReply(expected) + ", got " + describeReply(actual);
    // The forms: the panel's own answers.
    case Comparison::kVersionForm:
        if (!answers(actual, CommandId::QueryVersion)) return "expected a reply to ?V, got " + describeReply(actual);
        if (actual.text.empty()) return "the reply to ?V is empty";
        if (!printable(actual.text)) return "the reply to ?V holds control bytes: " + describeReply(actual);
        return {};
    case Comparison::kFreeBytesForm: {
        if (!answers(actual, CommandId::EQueryF)) return "expected a reply to E?F, got " + describeReply(actual);
        const std::string& text = actual.text;
        unsigned long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars skips no blanks and stops at the first character that is no digit, so end
        // must reach the end of the text: "12x" stops after 2 of 3 characters and is refused. A
        // number too big for unsigned long sets ec, and so is reported as no decimal number.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || text.front() == '+')
            return "the reply to E?F is no decimal number: " + describeReply(actual);
        // Equal to the size passes: that is an EEPROM with nothing in it.
        if (value > sim::display::Display::kEepromBytes)
            return "the reply to E?F says " + text + " bytes free, more than the EEPROM's " +
                   std::to_string(sim::display::Display::kEepromBytes);
        return {};
    }
    }
    return {};
}

std::string replyBytes(const DecodedReply& reply) {
    switch (reply.kind) {
    case DecodedReply::Kind::Reply:
        // ESC, the query's letters, the answer and a closing semicolon: T?P answered with 5,2
        // gives ESC, then "T?P5,2;".
        return "\x1b" + (reply.query ? std::string(reply.query->letters) : std::string()) + reply.text + ";";
    case DecodedReply::Kind::Ack: return "\x06";
    case DecodedReply::Kind::Nak: return "\x15";
    // A run of strays has its bytes in text; a single one has only byte, and the counted
    // constructor keeps it even when it is zero.
    case DecodedReply::Kind::Stray: return reply.text.empty() ? std::string(1, char(reply.byte)) : reply.text;
    case DecodedReply::Kind::Malformed: return reply.text;
    }
    return {};
}

std::string describeReply(const DecodedReply& reply) {
    if (reply.kind == DecodedReply::Kind::Stray && !reply.text.empty())
        return "unknown " + sim::display::quoteBytes(reply.text);
    return sim::display::describe(reply);
}

}  // namespace kelvo_check
