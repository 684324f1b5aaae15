// What the panel still owes, across steps: the replies that a step gave up
// on, and the marker queries sent after such a step.  A marker is a query
// whose reply cannot be taken for anything owed (?V, or E?F where a ?V is
// owed); the line answers in order, so whatever comes before the marker's
// reply is the owed replies' (each settles its own step, late) or is set
// aside, and what comes after it belongs to the step under way.  Without a
// marker in it, the ledger takes only what can be an owed reply; a stray
// byte is the step's.
//
// No line here: replies go in as the decoder gives them, with their time.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_REPLY_LEDGER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_REPLY_LEDGER_H

#include "tools/kelvo-check/reply_judging.h"

#include <deque>
#include <string>

namespace kelvo_check {

class ReplyLedger {
public:
    // How many entries it remembers: an owed reply beyond that is given up
    // (it stays missing), a marker beyond it pushes out the oldest entry.
    static constexpr std::size_t kMaxEntries = 64;

    bool empty() const { return entries_.empty(); }
    // A marker has been sent and not answered: what comes cannot be told
    // apart from what is owed.
    bool markerOwed() const;
    // The last entry is a marker: nothing is owed after it.
    bool endsWithMarker() const { return !entries_.empty() && entries_.back().marker; }
    // A reply to ?V is owed: the marker must be another query (E?F).
    bool versionOwed() const;

    void owe(OwedReply reply);
    void addMarker(const std::string& letters);

    // What a reply from the panel was to the ledger.
    struct Taken {
        enum class Kind : uint8_t {
            kNotOwed,         // the step under way's
            kMarkerAnswered,  // the first marker's answer: what was owed before it stays missing
            kSetAside,        // before a marker's answer, and no owed reply
            kSettled,         // an owed reply, judged now
        };
        Kind kind = Kind::kNotOwed;
        SettledReply settled;  // kSettled
    };
    // `at`: when its last byte came.
    Taken take(const sim::display::DecodedReply& item, Nanos at);

private:
    struct Entry {
        bool marker = false;
        std::string letters;  // a marker's query
        OwedReply owed;       // else
    };
    std::deque<Entry> entries_;
};

}  // namespace kelvo_check

#endif
