/*
 * Matches replies that arrive late against a queue of what is still due. owe and addMarker append
 * at the back, and take works from the front, since the line answers in order; a marker's answer
 * also clears everything queued before it.
 */
#include "tools/kelvo-check/reply_ledger.h"

#include <algorithm>

namespace kelvo_check {

using sim::display::DecodedReply;

bool ReplyLedger::markerOwed() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.marker; });
}

bool ReplyLedger::versionOwed() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
        // Markers hold a default owed part, so they are passed over; query is tested because an
        // expected reply may carry none.
        return !e.marker && e.owed.expected.query && e.owed.expected.query->id == sim::display::CommandId::QueryVersion;
    });
}

void ReplyLedger::owe(OwedReply reply) {
    if (entries_.size() >= kMaxEntries) return;
    Entry e;
    e.owed = std::move(reply);
    entries_.push_back(std::move(e));
}

void ReplyLedger::addMarker(const std::string& letters) {
    if (entries_.size() >= kMaxEntries) entries_.pop_front();
    Entry e;
    e.marker = true;
    e.letters = letters;
    entries_.push_back(std::move(e));
}

ReplyLedger::Taken ReplyLedger::take(const DecodedReply& item, Nanos at) {
    Taken taken;
    if (entries_.empty()) return taken;
    const auto firstMarker = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.marker; });
    const bool answersMarker = firstMarker != entries_.end() && item.kind == DecodedReply::Kind::Reply &&
                               item.query && item.query->letters == firstMarker->letters;
    if (answersMarker) {
        entries_.erase(entries_.begin(), firstMarker + 1);
        taken.kind = Taken::Kind::kMarkerAnswered;
        return taken;
    }
    // A stray, or anything that meets a marker in front, settles no owed reply; with no marker
    // queued it stays kNotOwed and is left to the step.
    if (item.kind == DecodedReply::Kind::Stray || entries_.front().marker) {
        if (firstMarker != entries_.end()) taken.kind = Taken::Kind::kSetAside;
        return taken;
    }
    // Moved out first, since pop_front destroys the entry.
    OwedReply owed = std::move(entries_.front().owed);
    entries_.pop_front();
    taken.kind = Taken::Kind::kSettled;
    taken.settled = {owed.step, owed.reply, owed.check};
    judgeReply(taken.settled.check, owed.which, owed.expected, owed.how, &item,
               replyEndOnLine(item, owed.queryEnd, Nanos::min() / 2, at, owed.frame) - owed.queryEnd);
    return taken;
}

}  // namespace kelvo_check
