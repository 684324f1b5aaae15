// Any far end, with the bytes that pass it written to a line trace.
//
// Sits between the UART and the real far end and changes nothing on the
// line: every call goes through, and the tracer sees what passed.  The
// records of a burst reach the file once the line has gone quiet, on close()
// and when the end is destroyed.
#ifndef ZADEVAZAD_SIM_LINE_TRACE_END_H
#define ZADEVAZAD_SIM_LINE_TRACE_END_H

#include <memory>
#include <string>

#include "sim/wire/line_end.h"
#include "sim/line/line_trace.h"
#include "sim/line/trace_log.h"

namespace sim {

class TraceEnd : public LineEnd {
public:
    // `port` names the line in the log ("COM2").
    TraceEnd(std::unique_ptr<LineEnd> inner, std::shared_ptr<TraceLog> log, std::string port);
    ~TraceEnd() override;

    void attach(std::function<void()> wake) override;
    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    Nanos nextEvent(Nanos now) const override;
    void settingsChanged(const LineSettings& settings) override;
    uint8_t modemLines() const override;
    void close() override;

    LineEnd& inner() { return *inner_; }

private:
    void finish();

    std::unique_ptr<LineEnd> inner_;
    std::shared_ptr<TraceLog> log_;
    const std::string port_;
    LineTracer tracer_;
};

}  // namespace sim

#endif
