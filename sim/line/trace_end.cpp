#include "sim/line/trace_end.h"

#include <algorithm>

namespace sim {

TraceEnd::TraceEnd(std::unique_ptr<LineEnd> inner, std::shared_ptr<TraceLog> log, std::string port)
    : inner_(std::move(inner)),
      log_(std::move(log)),
      port_(std::move(port)),
      tracer_([this](const TraceRecord& record) { log_->write(formatTraceRecord(port_, record)); }) {}

TraceEnd::~TraceEnd() { finish(); }

void TraceEnd::attach(std::function<void()> wake) { inner_->attach(std::move(wake)); }

void TraceEnd::fromUart(uint8_t byte, Nanos now) {
    tracer_.toDisplay(byte, now);
    inner_->fromUart(byte, now);
}

std::optional<uint8_t> TraceEnd::toUart(Nanos now) {
    if (tracer_.idle(now)) log_->flush();
    std::optional<uint8_t> byte = inner_->toUart(now);
    if (byte) tracer_.fromDisplay(*byte, now);
    return byte;
}

// The quiet deadline brings the line clock back to end a run of text even
// when nothing else moves.
Nanos TraceEnd::nextEvent(Nanos now) const { return std::min(inner_->nextEvent(now), tracer_.quietDeadline()); }

void TraceEnd::settingsChanged(const LineSettings& settings) {
    tracer_.settingsChanged(settings);
    inner_->settingsChanged(settings);
}

uint8_t TraceEnd::modemLines() const { return inner_->modemLines(); }

void TraceEnd::close() {
    inner_->close();
    finish();
}

void TraceEnd::finish() {
    tracer_.finish();
    log_->flush();
}

}  // namespace sim
