/*
 * Copies the traffic between the UART and an inner far end into a trace while forwarding it
 * unchanged. Calls from the line clock first go through seeTime(), which notes the time and logs
 * waiting link events, then pass the byte to tracer_ and the inner end. Finished records come back
 * from tracer_ through write(), which formats them for log_. Link events may arrive on another
 * thread, so the listener touches only held_, missed_ and wake_, under heldMu_, and leaves tracer_
 * alone.
 */
#include "sim/line/trace_end.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

std::string lowered(std::string text) {
    // The cast matters: std::tolower() is undefined for a negative char, which a byte above 127
    // can be.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The event's words and the reason the end gave, the reason said once: the
// system's own words for a refusal are the event's again ("Connection
// refused"), and an end may give a reason that says it all.
std::string withReason(const std::string& phrase, const std::string& reason) {
    if (reason.empty()) return phrase;
    const std::string p = lowered(phrase), r = lowered(reason);
    // "Connection refused" adds nothing to "connection refused", so the phrase stands alone;
    // "timed out" would give "no answer: timed out".
    if (p.find(r) != std::string::npos) return phrase;
    if (r.find(p) != std::string::npos) return reason;
    return phrase + ": " + reason;
}

}  // namespace

std::string describeLinkEvent(LinkEvent event, const std::string& detail) {
    switch (event) {
        case LinkEvent::kConnected: return "connected to " + detail;
        case LinkEvent::kRefused: return withReason("connection refused", detail);
        case LinkEvent::kNoAnswer: return withReason("no answer", detail);
        case LinkEvent::kClosedByPeer: return withReason("connection closed by the peer", detail);
        case LinkEvent::kBroken: return withReason("connection broken", detail);
        case LinkEvent::kDeviceGone: return withReason("device gone", detail);
        case LinkEvent::kDeviceBack: return "device there: " + detail;
        case LinkEvent::kDeviceSet: return "device set to " + detail;
        case LinkEvent::kRemoteSet: return "remote port set to " + detail;
        case LinkEvent::kRemoteAnswer: return "the server answers " + detail;
        case LinkEvent::kRemoteDiffers: return "not as asked: " + detail;
        case LinkEvent::kNotComPort: return withReason("no RFC 2217 at the server", detail);
    }
    return detail;
}

TraceEnd::TraceEnd(std::unique_ptr<LineEnd> inner, std::shared_ptr<TraceLog> log, std::string port)
    : ForwardingEnd(std::move(inner)),
      log_(std::move(log)),
      port_(std::move(port)),
      tracer_([this](const TraceRecord& record) { write(record); }) {
    // Last, when all members exist: the inner end may report its current state during this very
    // call. wake_ is still empty then, so the event just waits in held_.
    inner_->setLinkListener(&listener_);
}

TraceEnd::~TraceEnd() {
    // Before anything is torn down, because the inner end outlives listener_ and held_: it belongs
    // to the base class, which is destroyed after them.
    inner_->setLinkListener(nullptr);
    if (!closed_) finish();
}

void TraceEnd::attach(std::function<void()> wake) {
    {
        std::lock_guard lock(heldMu_);
        wake_ = wake;
    }
    inner_->attach(std::move(wake));
}

// From the far end's own thread: held for the line clock, which is woken.
void TraceEnd::Listener::linkEvent(LinkEvent event, const std::string& detail) {
    std::function<void()> wake;
    {
        std::lock_guard lock(end_.heldMu_);
        // Put into words here, so nothing refers to `detail` after the call returns.
        if (end_.held_.size() < kMaxHeldEvents) end_.held_.push_back(describeLinkEvent(event, detail));
        else ++end_.missed_;
        wake = end_.wake_;
    }
    // Outside heldMu_, which nextEvent() and logLinkEvents() also take.
    if (wake) wake();
}

void TraceEnd::logLinkEvents() {
    std::deque<std::string> events;
    std::size_t missed;
    {
        std::lock_guard lock(heldMu_);
        // Swapped out so that the far end's thread need not wait while the tracer works.
        events.swap(held_);
        missed = missed_;
        missed_ = 0;
    }
    for (auto& text : events) tracer_.linkEvent(std::move(text), lineNow_);
    // Events are only counted once held_ is full, so they are later than the held ones and belong
    // after them. Of 70 events between two looks, 64 are logged and then "6 more link events not
    // logged".
    if (missed > 0) tracer_.linkEvent(std::to_string(missed) + " more link events not logged", lineNow_);
}

void TraceEnd::seeTime(Nanos now) {
    lineNow_ = now;
    // Taken together with lineNow_, as write() converts between the two clocks with this pair.
    if (log_->clock() == TraceClock::kWall) wallNow_ = std::chrono::system_clock::now();
    logLinkEvents();
}

void TraceEnd::fromUart(uint8_t byte, Nanos now) {
    seeTime(now);
    tracer_.toDisplay(byte, now);
    inner_->fromUart(byte, now);
}

std::optional<uint8_t> TraceEnd::toUart(Nanos now) {
    seeTime(now);
    // Told on each poll, whether or not a byte follows.
    tracer_.idle(now);
    std::optional<uint8_t> byte = inner_->toUart(now);
    if (byte) tracer_.fromDisplay(*byte, now);
    return byte;
}

// The quiet deadline brings the line clock back to end a run of text even
// when nothing else moves, and link events held bring it back at once.
Nanos TraceEnd::nextEvent(Nanos now) const {
    {
        std::lock_guard lock(heldMu_);
        // Holds until the next seeTime() empties both.
        if (!held_.empty() || missed_ > 0) return now;
    }
    return std::min(inner_->nextEvent(now), tracer_.quietDeadline());
}

void TraceEnd::settingsChanged(const LineSettings& settings) {
    tracer_.settingsChanged(settings);
    inner_->settingsChanged(settings);
}

bool TraceEnd::close() {
    if (closed_) return true;
    // Fixed before the inner end closes, so that both closes share one bound and the log gets what
    // the inner end leaves of it.
    const auto until = std::chrono::steady_clock::now() + kCloseBound;
    // Before finish(), with the listener still attached, so that link events from the closing
    // itself reach the trace.
    const bool kept = inner_->close();
    closed_ = true;
    finish();
    (void)log_->settle(until);  // a shortfall is reported there
    return kept;
}

void TraceEnd::finish() {
    // Before the tracer is finished, since these events still have to pass through it.
    logLinkEvents();
    tracer_.finish();
}

void TraceEnd::write(const TraceRecord& record) {
    // A record's time of day is worked back from the last moment seen: if line time 9000 ms was
    // 12:00:05.000, a record at 8800 ms reads 12:00:04.800.
    if (log_->clock() == TraceClock::kWall)
        log_->write(formatTraceRecord(
            port_, record, wallNow_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(record.at - lineNow_)));
    else
        log_->write(formatTraceRecord(port_, record));
}

}  // namespace sim
