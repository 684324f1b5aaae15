// Any far end, with the bytes that pass it written to a line trace.
//
// Sits between the UART and the real far end and changes nothing on the
// line: every call goes through, and the tracer sees what passed.  What
// happens to the link behind the far end (connected, refused, closed by the
// peer, device gone or back) comes from the end's own thread; it is held
// here, the line clock is woken, and it is logged at the line's time in
// order with the bytes.  A run of bytes becomes a record once the line has
// gone quiet, on close() and when the end is destroyed; the log's writer
// puts it in the file (see TraceLog), so nothing here waits for the file.
// close() gives the log until the end of the close bound to write the
// records; what it could not write is reported there, and does not make the
// close fail: the trace is a record of the line, not part of it.
#ifndef ZADEVAZAD_SIM_LINE_TRACE_END_H
#define ZADEVAZAD_SIM_LINE_TRACE_END_H

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "sim/line/forwarding_end.h"
#include "sim/line/line_trace.h"
#include "sim/line/trace_log.h"

namespace sim {

class TraceEnd : public ForwardingEnd {
public:
    // Link events held for the line clock at most; more are counted.
    static constexpr std::size_t kMaxHeldEvents = 64;

    // `port` names the line in the log ("COM2").
    TraceEnd(std::unique_ptr<LineEnd> inner, std::shared_ptr<TraceLog> log, std::string port);
    ~TraceEnd() override;

    void attach(std::function<void()> wake) override;
    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    Nanos nextEvent(Nanos now) const override;
    void settingsChanged(const LineSettings& settings) override;
    // The trace itself listens to the inner end's link.
    void setLinkListener(LinkListener*) override {}
    bool close() override;

private:
    class Listener : public LinkListener {
    public:
        explicit Listener(TraceEnd& end) : end_(end) {}
        void linkEvent(LinkEvent event, const std::string& detail) override;

    private:
        TraceEnd& end_;
    };

    void seeTime(Nanos now);
    void logLinkEvents();
    void finish();
    void write(const TraceRecord& record);

    std::shared_ptr<TraceLog> log_;
    const std::string port_;
    LineTracer tracer_;

    // The line's time last seen and the time of day then, for wall-clock times.
    Nanos lineNow_{0};
    std::chrono::system_clock::time_point wallNow_ = std::chrono::system_clock::now();

    Listener listener_{*this};
    mutable std::mutex heldMu_;
    std::deque<std::string> held_;
    std::size_t missed_ = 0;
    std::function<void()> wake_;
    bool closed_ = false;
};

// How a link event reads in the log: "connected to 127.0.0.1:5000".
std::string describeLinkEvent(LinkEvent event, const std::string& detail);

}  // namespace sim

#endif
