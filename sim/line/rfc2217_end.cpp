/*
 * Runs a UART's bytes and settings over a TCP connection on which the com-port option must first
 * be agreed. The TcpEnd thread calls begin() for each connection, then encode() for what leaves
 * and decode() for what arrives; both move the session and call follow(), which turns its state
 * into link, modem lines and reports. settingsChanged() shares latest_ with that thread under a
 * lock.
 */
#include "sim/line/rfc2217_end.h"

namespace sim {

namespace {

// Until the server tells its modem state, the lines are those of a peer
// that is there.
constexpr uint8_t kLinesUntilTold = kModemCts | kModemDsr | kModemDcd;

}  // namespace

Rfc2217End::Rfc2217End(std::string name, std::string host, std::string port)
    : TcpEnd(std::move(name), std::move(host), std::move(port), DeferStart{}) {
    // The base was built with DeferStart because its thread calls begin() and the other overrides,
    // which need this class's members to exist.
    startThread();
}

// The thread uses session_ and held_ until it ends, so it has to stop before they go; ~TcpEnd()
// would be too late.
Rfc2217End::~Rfc2217End() { stopThread(); }

std::string Rfc2217End::notComPortAdvice(const std::string& where) {
    return where + " does not speak RFC 2217 (no Telnet COM-PORT-OPTION): give the server's port a " +
           "telnet(rfc2217) accepter, or name it as tcp:HOST:PORT if it is a raw port";
}

void Rfc2217End::settingsChanged(const LineSettings& settings) {
    if (settings.divisorLatchOpen) return;  // a rate on its way: never on the wire
    {
        // Kept as well as queued, so that begin() can give the next connection's new session the
        // current settings.
        std::lock_guard lock(settingsMu_);
        latest_ = settings;
    }
    queueSettings(settings);
}

bool Rfc2217End::begin(std::vector<uint8_t>& out) {
    session_.emplace();
    up_ = false;
    held_.clear();
    agreeBy_ = Clock::now() + kAgreementLimit;
    session_->start(out);
    std::optional<LineSettings> settings;
    {
        std::lock_guard lock(settingsMu_);
        settings = latest_;
    }
    if (settings) session_->settings(*settings, out);  // they go out at the agreement
    // False keeps exchange() from raising the link at the TCP connect; follow() does that at the
    // agreement.
    return false;
}

void Rfc2217End::encode(const Outgoing& op, std::vector<uint8_t>& out) {
    if (op.isSettings) {
        session_->settings(op.settings, out);
    } else if (up_) {
        session_->data(op.byte, out);
    } else if (held_.size() < kFromUartBound) {
        held_.push_back(op.byte);  // the first connection's early bytes: they go out at the agreement
    }
    (void)follow(out);
}

TcpEnd::Verdict Rfc2217End::decode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out) {
    toUart_.clear();
    session_->received(bytes, count, toUart_, out);
    // Comes before the delivery, so that data arriving together with the agreement finds the link
    // already up.
    const Verdict verdict = follow(out);
    if (!toUart_.empty()) deliver(toUart_.data(), toUart_.size());
    return verdict;
}

std::optional<TcpEnd::Clock::time_point> Rfc2217End::due() const { return agreeBy_; }

// agreeBy_ is emptied at the agreement, so this is reached only when the limit has passed without
// one.
TcpEnd::Verdict Rfc2217End::look(Clock::time_point, std::vector<uint8_t>&) {
    return giveUp("no answer to the com-port option within " + std::to_string(kAgreementLimit.count()) + " ms");
}

TcpEnd::Verdict Rfc2217End::follow(std::vector<uint8_t>& out) {
    using Agreement = rfc2217::ClientSession::Agreement;
    if (session_->agreement() == Agreement::kRefused) return giveUp("the server refuses the com-port option");
    if (!up_ && session_->agreement() == Agreement::kAgreed) {
        up_ = true;
        agreeBy_.reset();
        setLink(true, session_->modemLines().value_or(kLinesUntilTold));
        for (uint8_t byte : held_) session_->data(byte, out);
        held_.clear();
    } else if (up_ && session_->modemLines()) {
        setModemLines(*session_->modemLines());
    }
    for (const auto& note : session_->takeNotes()) {
        using Note = rfc2217::ClientSession::Note;
        switch (note.kind) {
            case Note::kSent: tell(LinkEvent::kRemoteSet, note.text); break;
            case Note::kAnswered: tell(LinkEvent::kRemoteAnswer, note.text); break;
            case Note::kDiffers: report(LinkEvent::kRemoteDiffers, note.text, note.text); break;
        }
    }
    return Verdict::kGoOn;
}

TcpEnd::Verdict Rfc2217End::giveUp(const std::string& why) {
    agreeBy_.reset();
    report(LinkEvent::kNotComPort, why, notComPortAdvice(where()) + " (" + why + "); the line leads nowhere");
    // Makes serve() return, so no further connection is tried.
    return Verdict::kGiveUp;
}

}  // namespace sim
