/*
 * Puts the outcome of a check into the words and lines that people and reports read. lastLine
 * gives the closing line, through headline for one panel or panelsLine for several; summaryLines
 * gathers the details below it from repliesAndPicturesLine and reasonLines. The functions here
 * only read the outcomes they are given and keep no state, so they can be called in any order.
 */
#include "tools/kelvo-check/result_text.h"

#include "tools/kelvo-check/verdict.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kelvo_check {
namespace {

// Rounds to a tenth: 1.26 s gives "1.3". reasonLines compares these texts, so the precision here
// also decides when a range shrinks to one number.
std::string secondsText(Nanos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(t.count()) / 1e9);
    return text;
}

}  // namespace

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

// Interrupted and not run share one word here, while statusWord keeps them apart. rerunChoice
// looks for "fail" and "not-run" in a record, so a changed word has to be changed there too.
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

std::string stepsLine(const CheckOutcome& o) {
    // Interrupted steps are counted as not run, so that the numbers add up: 6 passed, 1 failed, 1
    // not run, 1 interrupted and 1 skipped read "6 of 10 steps passed (1 failed, 2 not run, 1
    // skipped)".
    const std::size_t notRun = o.count(StepStatus::kNotRun) + o.count(StepStatus::kInterrupted);
    return std::to_string(o.count(StepStatus::kPassed)) + " of " + std::to_string(o.results.size()) +
           (o.results.size() == 1 ? " step" : " steps") + " passed (" + std::to_string(o.count(StepStatus::kFailed)) +
           " failed, " + std::to_string(notRun) + " not run, " + std::to_string(o.count(StepStatus::kSkipped)) +
           " skipped)";
}

std::string repliesAndPicturesLine(const CheckOutcome& o) {
    std::string line =
        "replies: " + std::to_string(o.repliesOkSteps()) + " of " + std::to_string(o.ranSteps()) + " ok";
    const std::size_t owed = o.countConfirmation(Confirmation::kOwed);
    const std::size_t confirmed = o.countConfirmation(Confirmation::kConfirmed);
    const std::size_t differ = o.countConfirmation(Confirmation::kDiffers);
    if (owed + confirmed + differ == 0) return line;  // no step drew
    // When nobody was asked to confirm pictures, confirmed and differing counts would say nothing,
    // so only the number still to compare is given.
    if (!o.confirming) {
        line += "; pictures: " + std::to_string(owed) + " to compare with the panel, not confirmed";
    } else {
        line += "; pictures: " + std::to_string(confirmed) + " confirmed, " + std::to_string(differ) + " differ, " +
                std::to_string(owed) + " owed";
    }
    return line;
}

std::vector<std::string> reasonLines(const CheckOutcome& o) {
    std::vector<std::string> lines;
    for (Reason reason : {Reason::kLate, Reason::kMissing, Reason::kWrong, Reason::kMalformed, Reason::kDiffers,
                          Reason::kLine}) {
        // Counts steps, while the range further down is taken over single replies. The lines come
        // in the order of the list above, and a reason without steps gets none.
        const std::size_t steps = o.countReason(reason);
        if (steps == 0) continue;
        // "replies late: 3 steps", with the reason's own word where it
        // reads as English after "replies".
        const std::string what = reason == Reason::kDiffers ? "pictures that differ"
                                 : reason == Reason::kLine  ? "line faults"
                                                            : "replies " + std::string(reasonWord(reason));
        std::string line = what + ": " + std::to_string(steps) + (steps == 1 ? " step" : " steps");
        if (reason == Reason::kLate || reason == Reason::kMissing) {
            // These starting values give way to the first matching reply. If none matches, most
            // stays zero and no range is written, so Nanos::max() cannot reach the text.
            Nanos least = Nanos::max(), most{0};
            for (const StepResult& r : o.results)
                if (r.status == StepStatus::kFailed && r.reason == reason)
                    for (const ReplyCheck& c : r.replies)
                        if (c.reason == reason) {
                            // Only replies that carry the step's own reason count: a punctual
                            // reply in a late step does not lower the minimum.
                            least = std::min(least, c.latency);
                            most = std::max(most, c.latency);
                        }
            if (most > Nanos(0)) {
                // The rounded texts are compared, not the times: 1.21 s and 1.24 s would otherwise
                // read as a range from 1.2 to 1.2.
                const std::string range = secondsText(least) == secondsText(most)
                                              ? secondsText(most)
                                              : secondsText(least) + "\u2013" + secondsText(most);
                // A late reply has a time of arrival, giving "replies late: 3 steps, 1.2 s"; for a
                // missing one the same field can only tell how long was waited.
                line += reason == Reason::kLate ? ", " + range + " s" : " (waited " + range + " s)";
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string headline(const CheckOutcome& o) {
    const Verdict v = verdictOf(o);
    // The order matters: a panel that could not run has an error to show in place of step counts,
    // and a silent one gets advice instead of them. summaryLines adds the counts for the silent
    // panel.
    if (v == Verdict::kCouldNotRun) return std::string(verdictWord(v)) + ": " + o.error;
    if (v == Verdict::kFailed && o.silent)
        return std::string(verdictWord(v)) + ": no answer from the display at all: check its power, the cable and " +
               o.rate;
    std::string word = verdictWord(v);
    if (v == Verdict::kAborted) word += " (" + o.aborted + ")";
    return word + ", " + stepsLine(o) + " in " + showDuration(o.elapsed);
}

std::vector<std::string> summaryLines(const CheckOutcome& o) {
    std::vector<std::string> lines;
    if (!o.error.empty()) return lines;
    // The same condition as in headline, which leaves the step counts out in this case; otherwise
    // they would appear twice or not at all.
    if (o.silent && verdictOf(o) == Verdict::kFailed) lines.push_back(stepsLine(o) + " in " + showDuration(o.elapsed));
    if (o.ranSteps() > 0) lines.push_back(repliesAndPicturesLine(o));
    for (std::string& line : reasonLines(o)) lines.push_back(std::move(line));
    char traffic[256];
    std::snprintf(traffic, sizeof traffic,
                  "; sent %zu bytes (%.3f s of line time), received %zu bytes; erase waited %.3f s", o.bytesSent,
                  double(o.lineTimeSent.count()) / 1e9, o.bytesReceived, double(o.eraseWaited.count()) / 1e9);
    // o.line is joined outside the buffer, so a long description of the line cannot cut off the
    // numbers.
    lines.push_back("line: " + o.line + traffic);
    return lines;
}

std::string namesText(const std::string& unit, const std::string& station, const std::string& operatorName) {
    std::string names;
    const auto add = [&names](const char* what, const std::string& name) {
        // The first name present opens with a semicolon, to follow on from a headline, and later
        // ones with a comma: "; unit A1, station S2". Empty names leave no trace, and with none at
        // all the text is empty.
        if (!name.empty()) names += (names.empty() ? "; " : ", ") + std::string(what) + " " + name;
    };
    add("unit", unit);
    add("station", station);
    add("operator", operatorName);
    return names;
}

std::string lastLine(const RunOutcome& run) {
    if (run.panels.size() == 1) {
        const CheckOutcome& o = run.panels.front();
        return "kelvo-check: " + headline(o) + namesText(o.unit, o.station, o.operatorName);
    }
    // No unit is named for several panels, as each has its own; station and operator come from the
    // run.
    return "kelvo-check: " + panelsLine(run.all()) + namesText({}, run.station, run.operatorName);
}

std::string panelsLine(const std::vector<const CheckOutcome*>& panels) {
    // Indexed by the verdict's numeric value, so those values must stay within 0 to 4; a new
    // verdict needs a larger array and a place in the line.
    std::size_t counts[5] = {};
    for (const CheckOutcome* o : panels) ++counts[std::size_t(verdictOf(*o))];
    const auto n = [&counts](Verdict v) { return std::to_string(counts[std::size_t(v)]); };
    std::string line = std::to_string(panels.size()) + (panels.size() == 1 ? " panel: " : " panels: ") + n(Verdict::kPassed) + " passed, " +
                       n(Verdict::kFailed) + " failed, " + n(Verdict::kCouldNotRun) + " could not run";
    // Passed, failed and could not run are shown even at zero, these two only when they occurred.
    if (counts[std::size_t(Verdict::kAborted)] > 0) line += ", " + n(Verdict::kAborted) + " aborted";
    if (counts[std::size_t(Verdict::kInterrupted)] > 0) line += ", " + n(Verdict::kInterrupted) + " interrupted";
    return line;
}

std::string limitText(const ReplyCheck& c) {
    // Without line time of its own there is nothing to split off, and the limit stands alone.
    if (c.lineTime <= Nanos(0)) return wholeMs(c.limit) + " ms";
    char line[32];
    std::snprintf(line, sizeof line, "%.1f", double(c.lineTime.count()) / 1e6);
    // Below 10 ms a tenth is kept, since whole milliseconds would turn 0.9 into 0. The limit
    // includes the line time: 250 ms with 5.2 ms on the line reads "250 ms (244 ms after its own
    // 5.2 ms on the line)", because wholeMs cuts 244.8 down.
    const std::string own = c.lineTime < std::chrono::milliseconds(10) ? line : wholeMs(c.lineTime);
    return wholeMs(c.limit) + " ms (" + wholeMs(c.limit - c.lineTime) + " ms after its own " + own +
           " ms on the line)";
}

std::string differsProblem(const std::string& note) {
    return note.empty() ? "differs: the panel does not show the expected picture"
                        : "differs: the panel does not show the expected picture; the operator's note: " + note;
}

std::string isoTimeUtc(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Whole seconds go to the calendar and the remainder to the fraction: 1500 ms is second 1 and
    // ".500Z".
    const std::time_t t = std::time_t(ms / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    // n leaves out the terminating zero, so the fraction is written over it. The 19 characters and
    // the 5 that follow fit in the buffer.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", int(ms % 1000));
    return text;
}

std::string groupedNumber(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // with 6 left and one with 3 left, giving 1,234,567. The test for i > 0 keeps 123456 from
        // starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string showDuration(Nanos duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    // 9999 ms is still shown in milliseconds, 10000 ms as "10.0 s".
    if (ms < 10000) std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
    else std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
    return text;
}

// Cuts the fraction off instead of rounding, so 12.7 ms gives "12".
std::string wholeMs(Nanos duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace kelvo_check
