#include "tools/kelvo-check/progress.h"

namespace kelvo_check {

void Progress::begin(std::size_t index, std::size_t total, const Step& step) {
    std::fprintf(out_, "[%zu/%zu] %s ... ", index + 1, total, stepTitle(step).c_str());
    std::fflush(out_);
}

void Progress::end(const StepResult& result) {
    switch (result.status) {
    case StepStatus::kSkipped:
    case StepStatus::kNotRun: std::fprintf(out_, "%s (%s)\n", statusWord(result.status), result.note.c_str()); break;
    default: std::fprintf(out_, "%s %s\n", statusWord(result.status), showDuration(result.duration).c_str()); break;
    }
    if (result.status == StepStatus::kFailed)
        std::fprintf(out_, "      reason: %s\n", reasonWord(result.reason));
    if (result.status == StepStatus::kFailed)
        for (const auto& problem : result.problems) std::fprintf(out_, "      %s\n", problem.c_str());
    std::fflush(out_);
}

void Progress::settled(const SettledReply& reply) {
    std::fprintf(out_, "      step %zu's %s\n", reply.step + 1, reply.check.problem.c_str());
    std::fflush(out_);
}

void Progress::summary(const CheckOutcome& o) {
    std::string verdict;
    if (o.signal != 0) verdict = "INTERRUPTED";
    else verdict = o.passed() ? "PASSED" : "FAILED";
    std::fprintf(out_, "kelvo-check: %s, %s in %s\n", verdict.c_str(), stepsLine(o).c_str(),
                 showDuration(o.elapsed).c_str());
    std::fprintf(out_, "%s\n", repliesAndPicturesLine(o).c_str());
    for (const std::string& line : reasonLines(o)) std::fprintf(out_, "%s\n", line.c_str());
    std::fprintf(out_, "line: %s; sent %zu bytes (%.3f s of line time), received %zu bytes; erase waited %.3f s\n",
                 o.line.c_str(), o.bytesSent, double(o.lineTimeSent.count()) / 1e9, o.bytesReceived,
                 double(o.eraseWaited.count()) / 1e9);
    std::fflush(out_);
}

}  // namespace kelvo_check
