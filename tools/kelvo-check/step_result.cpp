#include "tools/kelvo-check/step_result.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kelvo_check {

std::size_t CheckOutcome::count(StepStatus status) const {
    return std::size_t(std::count_if(results.begin(), results.end(),
                                     [status](const StepResult& r) { return r.status == status; }));
}

std::size_t CheckOutcome::countReason(Reason reason) const {
    return std::size_t(std::count_if(results.begin(), results.end(), [reason](const StepResult& r) {
        return r.status == StepStatus::kFailed && r.reason == reason;
    }));
}

std::size_t CheckOutcome::countConfirmation(Confirmation confirmation) const {
    return std::size_t(std::count_if(results.begin(), results.end(), [confirmation](const StepResult& r) {
        return r.confirmation == confirmation;
    }));
}

void StepResult::updateReason() {
    reason = Reason::kNone;
    if (status != StepStatus::kFailed) return;
    for (const ReplyCheck& c : replies)
        if (c.reason != Reason::kNone) {
            reason = c.reason;
            return;
        }
    reason = confirmation == Confirmation::kDiffers ? Reason::kDiffers : Reason::kLine;
}

void StepResult::settle(std::size_t replyIndex, const ReplyCheck& check) {
    if (replyIndex >= replies.size()) return;
    ReplyCheck& old = replies[replyIndex];
    auto at = std::find(problems.begin(), problems.end(), old.problem);
    if (at != problems.end()) {
        if (check.problem.empty()) problems.erase(at);
        else *at = check.problem;
    }
    if (old.query == "EE") eraseWaited += check.latency - old.latency;
    old = check;
    updateReason();
}

const char* CheckOutcome::verdictWord() const {
    return !error.empty()     ? "COULD NOT RUN"
           : signal != 0      ? "INTERRUPTED"
           : !aborted.empty() ? "ABORTED"
           : passed()         ? "PASSED"
                              : "FAILED";
}

const char* verdictWord(const std::vector<const CheckOutcome*>& outcomes) {
    const auto any = [&outcomes](auto is) { return std::any_of(outcomes.begin(), outcomes.end(), is); };
    if (any([](const CheckOutcome* o) { return o->signal != 0; })) return "INTERRUPTED";
    if (any([](const CheckOutcome* o) { return !o->aborted.empty(); })) return "ABORTED";
    return any([](const CheckOutcome* o) { return !o->error.empty() || !o->passed(); }) ? "FAILED" : "PASSED";
}

const char* CheckOutcome::outcomeWord() const {
    if (!error.empty()) return "error";
    if (signal != 0 || !aborted.empty()) return "aborted";
    return passed() ? "pass" : "fail";
}

const char* outcomeWord(StepStatus status) {
    switch (status) {
    case StepStatus::kPassed: return "pass";
    case StepStatus::kFailed: return "fail";
    case StepStatus::kSkipped: return "skipped";
    case StepStatus::kNotRun:
    case StepStatus::kInterrupted: return "not-run";
    }
    return "not-run";
}

std::string isoTimeUtc(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t t = std::time_t(ms / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", int(ms % 1000));
    return text;
}

const char* reasonWord(Reason reason) {
    switch (reason) {
    case Reason::kNone: return "";
    case Reason::kLate: return "late";
    case Reason::kWrong: return "wrong";
    case Reason::kMissing: return "missing";
    case Reason::kMalformed: return "malformed";
    case Reason::kDiffers: return "differs";
    case Reason::kLine: return "line";
    }
    return "";
}

const char* confirmationWord(Confirmation confirmation) {
    switch (confirmation) {
    case Confirmation::kNone: return "";
    case Confirmation::kOwed: return "owed";
    case Confirmation::kConfirmed: return "confirmed";
    case Confirmation::kDiffers: return "differs";
    }
    return "";
}

bool CheckOutcome::passed() const {
    return error.empty() && signal == 0 && aborted.empty() &&
           std::all_of(results.begin(), results.end(), [](const StepResult& r) {
               return r.status == StepStatus::kPassed || r.status == StepStatus::kSkipped;
           });
}

const char* statusWord(StepStatus status) {
    switch (status) {
    case StepStatus::kPassed: return "ok";
    case StepStatus::kFailed: return "FAILED";
    case StepStatus::kSkipped: return "skipped";
    case StepStatus::kNotRun: return "not run";
    case StepStatus::kInterrupted: return "interrupted";
    }
    return "?";
}

std::size_t ranSteps(const CheckOutcome& o) { return o.count(StepStatus::kPassed) + o.count(StepStatus::kFailed); }

std::size_t repliesOkSteps(const CheckOutcome& o) {
    return std::size_t(std::count_if(o.results.begin(), o.results.end(), [](const StepResult& r) {
        return r.status == StepStatus::kPassed || (r.status == StepStatus::kFailed && r.reason == Reason::kDiffers);
    }));
}

std::string stepsLine(const CheckOutcome& o) {
    const std::size_t notRun = o.count(StepStatus::kNotRun) + o.count(StepStatus::kInterrupted);
    return std::to_string(o.count(StepStatus::kPassed)) + " of " + std::to_string(o.results.size()) +
           " steps passed (" + std::to_string(o.count(StepStatus::kFailed)) + " failed, " + std::to_string(notRun) +
           " not run, " + std::to_string(o.count(StepStatus::kSkipped)) + " skipped)";
}

std::string repliesAndPicturesLine(const CheckOutcome& o) {
    std::string line = "replies: " + std::to_string(repliesOkSteps(o)) + " of " + std::to_string(ranSteps(o)) + " ok";
    const std::size_t owed = o.countConfirmation(Confirmation::kOwed);
    const std::size_t confirmed = o.countConfirmation(Confirmation::kConfirmed);
    const std::size_t differ = o.countConfirmation(Confirmation::kDiffers);
    if (!o.confirming) {
        line += "; pictures: " + std::to_string(owed) + " to compare with the panel, not confirmed";
    } else {
        line += "; pictures: " + std::to_string(confirmed) + " confirmed, " + std::to_string(differ) + " differ, " +
                std::to_string(owed) + " owed";
    }
    return line;
}

namespace {

std::string secondsText(Nanos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(t.count()) / 1e9);
    return text;
}

}  // namespace

std::vector<std::string> reasonLines(const CheckOutcome& o) {
    std::vector<std::string> lines;
    for (Reason reason : {Reason::kLate, Reason::kMissing, Reason::kWrong, Reason::kMalformed, Reason::kDiffers,
                          Reason::kLine}) {
        const std::size_t steps = o.countReason(reason);
        if (steps == 0) continue;
        // "replies late: 3 steps", with the reason's own word where it
        // reads as English after "replies".
        const std::string what = reason == Reason::kDiffers ? "pictures that differ"
                                 : reason == Reason::kLine  ? "line faults"
                                                            : "replies " + std::string(reasonWord(reason));
        std::string line = what + ": " + std::to_string(steps) + (steps == 1 ? " step" : " steps");
        if (reason == Reason::kLate || reason == Reason::kMissing) {
            Nanos least = Nanos::max(), most{0};
            for (const StepResult& r : o.results)
                if (r.status == StepStatus::kFailed && r.reason == reason)
                    for (const ReplyCheck& c : r.replies)
                        if (c.reason == reason) {
                            least = std::min(least, c.latency);
                            most = std::max(most, c.latency);
                        }
            if (most > Nanos(0)) {
                const std::string range = secondsText(least) == secondsText(most)
                                              ? secondsText(most)
                                              : secondsText(least) + "\u2013" + secondsText(most);
                line += reason == Reason::kLate ? ", " + range + " s" : " (waited " + range + " s)";
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string groupedNumber(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string differsProblem(const std::string& note) {
    return note.empty() ? "differs: the panel does not show the expected picture"
                        : "differs: the panel does not show the expected picture; the operator's note: " + note;
}

std::string showDuration(Nanos duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    if (ms < 10000) std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
    else std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
    return text;
}

}  // namespace kelvo_check
