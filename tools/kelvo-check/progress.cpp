#include "tools/kelvo-check/progress.h"

namespace kelvo_check {

void Progress::begin(std::size_t index, std::size_t total, const Step& step) {
    head_ = "[" + std::to_string(index + 1) + "/" + std::to_string(total) + "] " + stepTitle(step) + " ... ";
    broken_ = false;
    std::fputs(head_.c_str(), out_);
    std::fflush(out_);
}

void Progress::breakLine() {
    if (!broken_) std::fputs("\n", out_);
    broken_ = true;
}

void Progress::end(const StepResult& result) {
    if (broken_) std::fputs(head_.c_str(), out_);
    broken_ = false;
    const bool answered = result.picture == PictureState::kConfirmed || result.picture == PictureState::kDiffers;
    const std::string picture = answered ? std::string(", picture ") + pictureWord(result.picture) : std::string();
    switch (result.status) {
    case StepStatus::kSkipped:
    case StepStatus::kNotRun: std::fprintf(out_, "%s (%s)\n", statusWord(result.status), result.note.c_str()); break;
    default:
        std::fprintf(out_, "%s %s%s\n", statusWord(result.status), showDuration(result.duration).c_str(),
                     picture.c_str());
        break;
    }
    if (result.status == StepStatus::kFailed)
        for (const auto& problem : result.problems) std::fprintf(out_, "      %s\n", problem.c_str());
    std::fflush(out_);
}

void Progress::summary(const CheckOutcome& o) {
    const std::size_t total = o.results.size();
    const std::size_t failed = o.count(StepStatus::kFailed) + o.count(StepStatus::kNotRun);
    std::string verdict;
    if (o.signal != 0) verdict = "INTERRUPTED";
    else if (!o.aborted.empty()) verdict = "ABORTED (" + o.aborted + ")";
    else verdict = o.passed() ? "PASSED" : "FAILED";
    std::fprintf(out_, "kelvo-check: %s, %zu of %zu steps passed (%zu failed or not run, %zu skipped) in %s\n",
                 verdict.c_str(), o.count(StepStatus::kPassed), total, failed, o.count(StepStatus::kSkipped),
                 showDuration(o.elapsed).c_str());
    std::fprintf(out_, "line: %s; sent %zu bytes (%.3f s of line time), received %zu bytes; erase waited %.3f s\n",
                 o.line.c_str(), o.bytesSent, double(o.lineTimeSent.count()) / 1e9, o.bytesReceived,
                 double(o.eraseWaited.count()) / 1e9);
    if (o.confirming)
        std::fprintf(out_, "pictures: %zu confirmed, %zu differ, %zu owed\n", o.count(PictureState::kConfirmed),
                     o.count(PictureState::kDiffers), o.count(PictureState::kOwed));
    std::fflush(out_);
}

}  // namespace kelvo_check
