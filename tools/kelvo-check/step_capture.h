// What a step keeps of its line for the reports: the trace of what went to
// the panel and came back, as the line trace decodes it, within the run's
// keep limits (the rest counted), and the commands it sent.  Fed byte by
// byte with the bytes' times; no line here.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_CAPTURE_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_CAPTURE_H

#include "sim/display/display.h"
#include "sim/line/line_trace.h"
#include "tools/kelvo-check/keep_limits.h"
#include "tools/kelvo-check/step_result.h"

#include <string>

namespace kelvo_check {

class StepCapture {
public:
    // Appends to `result`'s trace and byte counts, and its commands unless
    // the bytes are a marker query's.
    StepCapture(StepResult& result, const KeepLimits& limits, bool marker);
    StepCapture(const StepCapture&) = delete;
    StepCapture& operator=(const StepCapture&) = delete;

    // A byte's frame to the panel ended at `at`.
    void sent(uint8_t byte, Nanos at);
    // A byte from the panel came at `at`.
    void received(uint8_t byte, Nanos at);
    // The trace's open runs written, and what was left out said.
    void finish();

private:
    void onRecord(const sim::TraceRecord& record);

    StepResult& result_;
    const KeepLimits limits_;
    const bool marker_;
    std::size_t traceText_ = 0;
    std::size_t omitted_ = 0;
    sim::LineTracer tracer_;
};


}  // namespace kelvo_check

#endif
