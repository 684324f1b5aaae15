// The check's progress on the terminal: one line per step as it runs
// ("[12/52] graphics: filled rectangle, COMPLEMENT ... ok 41 ms"), the
// reasons of a failure indented below it, steps not run (or skipped) one
// after the other for one reason as one line ("[2-50/52] 49 steps not run
// (no answer from the display at all)"), and a summary at the end.  Plain text; what came
// from the panel is already quoted visibly.
//
// With several panels at once, each has its own Progress with a prefix
// naming the panel, and all share one lock: every step's lines then go out
// whole when the step has ended, so that the panels' lines never mix.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_PROGRESS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_PROGRESS_H

#include "tools/kelvo-check/step_result.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kelvo_check {

class Progress {
public:
    explicit Progress(std::FILE* out) : out_(out) {}
    Progress(std::FILE* out, std::string prefix, std::mutex& shared)
        : out_(out), prefix_(std::move(prefix)), shared_(&shared) {}

    // "[15/52] graphics: line, REPLACE ... ": the step's number in the plan.
    void begin(const Step& step);
    // Ends the step's line early, for what is written before its verdict
    // (a question about its picture); with other panels the line's start
    // goes out only now.  end() repeats the line's start.
    void breakLine();
    void end(const StepResult& result);
    // A step that was not run or was skipped: with the ones just before it
    // that were so for the same reason, one line, written once another line
    // comes.
    void notRun(const Step& step, const StepResult& result);
    // A reply of an earlier step (plan number `number`) that came during
    // the last one.
    void settled(const SettledReply& reply, int number);
    // The panel's summary; its headline too when `withHeadline` (the run's
    // last line gives a single panel's).
    void summary(const CheckOutcome& outcome, bool withHeadline);
    // One line of its own ("kelvo-check: /dev/ttyUSB0, 19200 baud ...").
    void line(const std::string& text);

private:
    // Writes `text` (whole lines; each but a first begun by begin() gets the
    // prefix) at once.
    void put(const std::string& text);
    // The steps not run so far, as their line.
    void putNotRun();

    std::FILE* out_;
    std::string prefix_;
    std::mutex* shared_ = nullptr;
    std::string head_;     // the line of the step under way, up to its verdict
    bool headOut_ = false;  // and it is on the terminal, unended
    struct NotRun {
        const Step* first = nullptr;  // of the plan's steps, kept by the caller
        int last = 0;
        std::size_t count = 0;
        StepStatus status = StepStatus::kNotRun;
        std::string note;
    } notRun_;
};

// Writes `text` to `out` and flushes it, or only flushes it, as every writer
// of the check's output does; the first failure's reason is kept, for the
// end of the run to say.
void writeOutput(std::FILE* out, const std::string& text);
void flushOutput(std::FILE* out);
// Empty while everything flushed went out, else why it did not ("No space
// left on device").
std::string outputFailure();

}  // namespace kelvo_check

#endif
