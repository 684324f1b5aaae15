#include "tools/kelvo-check/junit_report.h"

#include "tools/kelvo-check/markup.h"

#include <cstdio>
#include <ctime>

namespace kelvo_check {
namespace {

std::string secondsOf(Nanos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(t.count()) / 1e9);
    return text;
}

std::string attr(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + escapeMarkup(value) + "\"";
}

std::string isoTime(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Each line escaped on its own: line ends are kept, not made visible.
std::string escapedLines(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += escapeMarkup(line) + "\n";
    return all;
}

// Some CI servers show only a failure's message: one whose picture differs
// says so first, with the operator's note.
std::string failureMessage(const StepResult& r) {
    if (r.picture != PictureState::kDiffers) return r.problems.empty() ? std::string("failed") : r.problems.front();
    const std::string differs = differsProblem(r.pictureNote);
    return r.problems.size() > 1 ? differs + "; also: " + r.problems.front() : differs;
}

// With --confirm: what the operator said of the step's picture.
std::string pictureProperties(const StepResult& r, bool confirming) {
    if (!confirming || r.picture == PictureState::kNone) return {};
    std::string p = "      <properties>\n        <property" + attr("name", "picture") +
                    attr("value", pictureWord(r.picture)) + "/>\n";
    if (!r.pictureNote.empty())
        p += "        <property" + attr("name", "picture-note") + attr("value", r.pictureNote) + "/>\n";
    return p + "      </properties>\n";
}

std::string testCase(const Step& step, const StepResult& r, bool confirming) {
    std::string c = "    <testcase" + attr("classname", "kelvo-check." + std::string(groupId(step.group))) +
                    attr("name", step.name) + attr("time", secondsOf(r.duration));
    const std::string picture = pictureProperties(r, confirming);
    const std::string opened = ">\n" + picture;
    switch (r.status) {
    case StepStatus::kPassed: return picture.empty() ? c + "/>\n" : c + opened + "    </testcase>\n";
    case StepStatus::kFailed:
        c += opened + "      <failure" + attr("type", r.picture == PictureState::kDiffers ? "differs" : "mismatch") +
             attr("message", failureMessage(r)) + ">" + escapedLines(r.problems);
        if (!r.trace.empty()) c += "\nThe line:\n" + escapedLines(r.trace);
        return c + "</failure>\n    </testcase>\n";
    case StepStatus::kSkipped:
        return c + opened + "      <skipped" + attr("message", r.note) + "/>\n    </testcase>\n";
    case StepStatus::kNotRun:
    case StepStatus::kInterrupted:
        return c + opened + "      <error" + attr("type", r.status == StepStatus::kNotRun ? "not run" : "interrupted") +
               attr("message", r.note.empty() ? std::string(statusWord(r.status)) : r.note) + "/>\n    </testcase>\n";
    }
    return c + "/>\n";
}

}  // namespace

std::string junitReport(const CheckOutcome& o) {
    const std::size_t failures = o.count(StepStatus::kFailed);
    const std::size_t errors = o.count(StepStatus::kNotRun) + o.count(StepStatus::kInterrupted);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attr("name", "kelvo-check") +
                      attr("tests", std::to_string(o.results.size())) + attr("failures", std::to_string(failures)) +
                      attr("errors", std::to_string(errors)) +
                      attr("skipped", std::to_string(o.count(StepStatus::kSkipped))) +
                      attr("time", secondsOf(o.elapsed)) + ">\n";
    for (const auto& group : kGroupNames) {
        std::size_t tests = 0, groupFailures = 0, groupErrors = 0, skipped = 0;
        Nanos time{0};
        std::string cases;
        for (std::size_t i = 0; i < o.results.size(); ++i) {
            if (o.steps[i].group != group.group) continue;
            const StepResult& r = o.results[i];
            ++tests;
            groupFailures += r.status == StepStatus::kFailed;
            groupErrors += r.status == StepStatus::kNotRun || r.status == StepStatus::kInterrupted;
            skipped += r.status == StepStatus::kSkipped;
            time += r.duration;
            cases += testCase(o.steps[i], r, o.confirming);
        }
        if (tests == 0) continue;
        xml += "  <testsuite" + attr("name", "kelvo-check." + std::string(group.id)) +
               attr("tests", std::to_string(tests)) + attr("failures", std::to_string(groupFailures)) +
               attr("errors", std::to_string(groupErrors)) + attr("skipped", std::to_string(skipped)) +
               attr("time", secondsOf(time)) + attr("timestamp", isoTime(o.startedAt)) + ">\n";
        xml += "    <properties>\n";
        xml += "      <property" + attr("name", "panel") + attr("value", o.panel) + "/>\n";
        xml += "      <property" + attr("name", "line") + attr("value", o.line) + "/>\n";
        xml += "      <property" + attr("name", "reply-limit-ms") +
               attr("value", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(o.replyLimit).count())) +
               "/>\n";
        xml += "      <property" + attr("name", "erase-limit-ms") +
               attr("value", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(o.eraseLimit).count())) +
               "/>\n";
        if (!o.aborted.empty())
            xml += "      <property" + attr("name", "aborted") + attr("value", o.aborted) + "/>\n";
        xml += "    </properties>\n" + cases + "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

}  // namespace kelvo_check
