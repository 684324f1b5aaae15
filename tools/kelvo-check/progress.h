// The check's progress on the terminal: one line per step as it runs
// ("[12/52] graphics: filled rectangle, COMPLEMENT ... ok 41 ms"), the
// reasons of a failure indented below it, and a summary at the end.  Plain
// text; what came from the panel is already quoted visibly.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_PROGRESS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_PROGRESS_H

#include "tools/kelvo-check/step_result.h"

#include <cstdio>
#include <string>

namespace kelvo_check {

class Progress {
public:
    explicit Progress(std::FILE* out) : out_(out) {}

    void begin(std::size_t index, std::size_t total, const Step& step);
    // Ends the step's line early, for what is written before its verdict
    // (a question about its picture); end() repeats the line's start.
    void breakLine();
    void end(const StepResult& result);
    void summary(const CheckOutcome& outcome);

private:
    std::FILE* out_;
    std::string head_;  // the line of the step under way, up to its verdict
    bool broken_ = false;
};

}  // namespace kelvo_check

#endif
