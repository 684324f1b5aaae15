#include "tools/kelvo-check/step_capture.h"


namespace kelvo_check {
namespace {

constexpr std::string_view kTracePort = "KELVO";

}  // namespace

StepCapture::StepCapture(StepResult& result, const KeepLimits& limits, bool marker)
    : result_(result),
      limits_(limits),
      marker_(marker),
      tracer_([this](const sim::TraceRecord& record) { onRecord(record); }) {
    // A marker's lines follow its step's, within the same bounds.
    for (const std::string& line : result_.trace) traceText_ += line.size();
}

void StepCapture::sent(uint8_t byte, Nanos at) { tracer_.toDisplay(byte, at); }

void StepCapture::received(uint8_t byte, Nanos at) {
    ++result_.bytesReceived;
    if (result_.bytesReceived <= limits_.keptBytes) tracer_.fromDisplay(byte, at);
    else ++result_.bytesNotKept;
}

void StepCapture::onRecord(const sim::TraceRecord& record) {
    if (record.direction == sim::TraceDirection::kSettings) return;
    // A record may take several lines; each is a line of the trace.
    const std::string text = sim::formatTraceRecord(kTracePort, record);
    // Once one is left out, so is everything after it: the trace is its start.
    if (omitted_ > 0 || result_.trace.size() >= limits_.traceLines || traceText_ + text.size() > limits_.traceText) {
        ++omitted_;
        return;
    }
    if (record.direction == sim::TraceDirection::kToDisplay && !marker_) result_.commands.push_back(record.meaning);
    traceText_ += text.size();
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        result_.trace.push_back(text.substr(from, end - from));
        from = end + 1;
    }
}

void StepCapture::finish() {
    tracer_.finish();
    if (omitted_ > 0) result_.trace.push_back("... " + std::to_string(omitted_) + " more records");
    omitted_ = 0;
}

}  // namespace kelvo_check
