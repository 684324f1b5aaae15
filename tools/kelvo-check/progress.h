// The check's progress on the terminal: one line per step as it runs
// ("[12/52] graphics: filled rectangle, COMPLEMENT ... ok 41 ms"), the
// reasons of a failure indented below it, and a summary at the end.  Plain
// text; what came from the panel is already quoted visibly.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_PROGRESS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_PROGRESS_H

#include "tools/kelvo-check/step_result.h"

#include <cstdio>

namespace kelvo_check {

class Progress {
public:
    explicit Progress(std::FILE* out) : out_(out) {}

    void begin(std::size_t index, std::size_t total, const Step& step);
    void end(const StepResult& result);
    // A reply of an earlier step that came during the last one.
    void settled(const SettledReply& reply);
    void summary(const CheckOutcome& outcome);

private:
    std::FILE* out_;
};

}  // namespace kelvo_check

#endif
