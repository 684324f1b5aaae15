/*
 * Writes the terminal lines for the steps of a run, either piece by piece or held back until a
 * step ends. begin() builds the line's start and end() adds the verdict and the reasons of a
 * failure. Steps not run gather in notRun_ until another line is due, so begin(), settled(),
 * line() and summary() call putNotRun() first. All text passes through writeOutput(), whose first
 * failure is kept for outputFailure().
 */
#include "tools/kelvo-check/progress.h"

#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-check/verdict.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvo_check {
namespace {

std::mutex failureMutex;
std::string firstFailure;

}  // namespace

void flushOutput(std::FILE* out) {
    // The stream's error flag stays set, so a write that failed in fputs() is caught here even
    // when this flush succeeds.
    if (std::fflush(out) == 0 && !std::ferror(out)) return;
    const std::string why = errno != 0 ? std::strerror(errno) : "a write failed";
    std::lock_guard lock(failureMutex);
    if (firstFailure.empty()) firstFailure = why;
}

void writeOutput(std::FILE* out, const std::string& text) {
    errno = 0;  // what a failed write leaves is its reason
    std::fputs(text.c_str(), out);
    flushOutput(out);
}

std::string outputFailure() {
    std::lock_guard lock(failureMutex);
    return firstFailure;
}

void Progress::put(const std::string& text) {
    std::string out;
    // Each line gets the prefix, and an unended last line stays unended. A newline at the very end
    // leaves `from` at text.size(), so no empty prefixed line follows it.
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        out += prefix_ + text.substr(from, end - from) + (end < text.size() ? "\n" : "");
        from = end + 1;
    }
    if (shared_) {
        std::lock_guard lock(*shared_);
        writeOutput(out_, out);
    } else {
        writeOutput(out_, out);
    }
}

void Progress::putNotRun() {
    // Emptied before writing, so that the next notRun() starts a new group.
    NotRun run = std::exchange(notRun_, {});
    if (run.count == 0) return;
    const std::string of = "/" + std::to_string(planSize()) + "] ";
    const std::string why = std::string(statusWord(run.status)) + " (" + run.note + ")\n";
    if (run.count == 1)
        put("[" + std::to_string(run.first->number) + of + stepTitle(*run.first) + " ... " + why);
    else
        put("[" + std::to_string(run.first->number) + "-" + std::to_string(run.last) + of + std::to_string(run.count) +
            " steps " + why);
}

void Progress::notRun(const Step& step, const StepResult& result) {
    if (notRun_.count > 0 && (notRun_.note != result.note || notRun_.status != result.status)) putNotRun();
    if (notRun_.count == 0) {
        // The step is read only when the group is written, so it must live until then.
        notRun_.first = &step;
        notRun_.status = result.status;
        notRun_.note = result.note;
    }
    notRun_.last = step.number;
    ++notRun_.count;
}

void Progress::begin(const Step& step) {
    putNotRun();
    head_ = "[" + std::to_string(step.number) + "/" + std::to_string(planSize()) + "] " + stepTitle(step) + " ... ";
    // Alone, the line shows what is under way; with other panels it waits
    // for the step's end, to go out whole.
    headOut_ = !shared_;
    if (headOut_) writeOutput(out_, prefix_ + head_);
}

void Progress::breakLine() {
    // The head is out only without a shared lock, and then the prefix is empty, so this adds a
    // bare newline. With headOut_ cleared below, end() writes the head again in full.
    if (headOut_) put("\n");
    else put(head_ + "\n");
    headOut_ = false;
}

void Progress::end(const StepResult& result) {
    std::string text = headOut_ ? std::string() : head_;
    const bool answered =
        result.confirmation == Confirmation::kConfirmed || result.confirmation == Confirmation::kDiffers;
    const std::string picture = answered ? std::string(", picture ") + confirmationWord(result.confirmation) : "";
    switch (result.status) {
    case StepStatus::kSkipped:
    case StepStatus::kNotRun: text += std::string(statusWord(result.status)) + " (" + result.note + ")\n"; break;
    default:
        text += std::string(statusWord(result.status)) + " " + showDuration(result.duration) + picture + "\n";
        break;
    }
    if (result.status == StepStatus::kFailed) {
        text += std::string("      reason: ") + reasonWord(result.reason) + "\n";
        for (const auto& problem : result.problems) text += "      " + problem + "\n";
    }
    if (!headOut_) {
        put(text);
        return;
    }
    headOut_ = false;
    // The line's start is out already.
    const std::size_t firstEnd = text.find('\n');
    writeOutput(out_, text.substr(0, firstEnd + 1));
    put(text.substr(firstEnd + 1));
}

void Progress::settled(const SettledReply& reply, int number) {
    putNotRun();
    put("      step " + std::to_string(number) + "'s " + reply.check.problem + "\n");
}

void Progress::line(const std::string& text) {
    putNotRun();
    put(text + "\n");
}

void Progress::summary(const CheckOutcome& o, bool withHeadline) {
    putNotRun();
    std::string text;
    if (withHeadline) text += "kelvo-check: " + headline(o) + "\n";
    for (const std::string& line : summaryLines(o)) text += line + "\n";
    put(text);
}

}  // namespace kelvo_check
