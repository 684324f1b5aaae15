// A null-modem cable over TCP: the program connects as a client; bytes that
// the UART sends go to the peer, bytes from the peer reach the receiver paced
// by the UART's own frame time.
//
// The connection is made on the end's own thread, without blocking, within
// kConnectLimit; what the UART sends meanwhile waits for it (in the end's
// bound).  Once an attempt has failed the line leads nowhere until a
// connection is up again.  A peer that refuses, does not answer or goes away
// is tried again every kRetryInterval.
//
// A connection that the peer closes within kProbation without having sent
// anything (a peer busy with another client, which accepts and closes at
// once) counts as refused.  Standard error tells the first failure and each
// loss, and a return once the connection has held for kSettleTime; a link
// that keeps coming and going is told down once, and up again only once it
// has settled.  The link listener (the trace) hears every connection that
// passed its probation, and its end.
#ifndef ZADEVAZAD_SIM_LINE_TCP_END_H
#define ZADEVAZAD_SIM_LINE_TCP_END_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/name_lookup.h"
#include "sim/line/threaded_end.h"

namespace sim {

class TcpEnd : public ThreadedEnd {
public:
    static constexpr std::chrono::seconds kConnectLimit{3};
    static constexpr std::chrono::milliseconds kRetryInterval{1000};
    static constexpr std::chrono::milliseconds kProbation{500};
    static constexpr std::chrono::milliseconds kSettleTime{2000};

    // Returns at once; `name` (the setting) prefixes every message on
    // standard error.
    TcpEnd(std::string name, std::string host, std::string port);
    ~TcpEnd() override;

protected:
    struct DeferStart {};
    // For an end that speaks a protocol over the connection: the thread is
    // started by the derived end's constructor (startThread()), once the
    // hooks below can be called, and stopped first thing in its destructor.
    TcpEnd(std::string name, std::string host, std::string port, DeferStart);

    // What the protocol makes of a connection's bytes; the plain end carries
    // them as they are.  All on the end's thread.
    enum class Verdict {
        kGoOn,
        kGiveUp,  // the peer is not what the setting asked for: the line leads nowhere for good
    };
    // A connection is made: what goes first into `out`.  True when the
    // line is up at once; otherwise the protocol calls setLink() itself.
    virtual bool begin(std::vector<uint8_t>& out) {
        (void)out;
        return true;
    }
    // What the UART sent (a byte, or its settings), for the wire.
    virtual void encode(const Outgoing& op, std::vector<uint8_t>& out) {
        if (!op.isSettings) out.push_back(op.byte);
    }
    // Bytes from the peer (never more than there was room for toward the
    // UART); answers for the peer into `out`.
    virtual Verdict decode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out) {
        (void)out;
        deliver(bytes, count);
        return Verdict::kGoOn;
    }
    // A moment at which the protocol wants to look again (a limit for an
    // answer), and the look.
    virtual std::optional<Clock::time_point> due() const { return std::nullopt; }
    virtual Verdict look(Clock::time_point now, std::vector<uint8_t>& out) {
        (void)now;
        (void)out;
        return Verdict::kGoOn;
    }

    // host:port, for messages, control bytes made visible.
    const std::string& where() const { return where_; }

private:
    struct Attempt {
        int fd = -1;
        LinkEvent failure = LinkEvent::kRefused;
        std::string why;
    };

    void serve() override;
    Attempt connectOnce();
    bool awaitLookup(Clock::time_point deadline, Attempt& attempt);
    int awaitConnect(int fd, Clock::time_point deadline, Attempt& attempt);
    // How a connection ended: at the stop, within its probation (as good
    // as refused), or lost after it.
    struct Spell {
        enum End { kStopped, kTooShort, kLost, kGaveUp } end;
        LinkEvent event;
        std::string why;
    };
    // Carries bytes until the connection ends or the stop.  `wasUp`: an
    // earlier connection passed its probation; `saidDown` is cleared once
    // the return has been said.
    Spell exchange(int fd, bool wasUp, bool& saidDown);
    void flushOnStop(int fd, std::vector<uint8_t>& sending);

    const std::string host_;
    const std::string port_;
    const std::string where_;  // host:port, for messages, control bytes made visible
    // The thread's own: a name lookup that an attempt gave up waiting for
    // is left to the next.
    NameLookup lookup_;
};

}  // namespace sim

#endif
