#include "tools/kelvo-check/junit_report.h"

#include "tools/kelvo-check/markup.h"
#include "zad_version.h"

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

// Some CI systems show only a failure's message: it says the reason, what
// was expected and what came.
std::string failureMessage(const StepResult& r) {
    for (const ReplyCheck& c : r.replies)
        if (c.reason != Reason::kNone)
            return std::string(reasonWord(c.reason)) + ": " + c.query + " expected " + c.expected + ", got " +
                   (c.came ? c.actual + " after " + showDuration(c.latency) : std::string("nothing in ") +
                                                                                 showDuration(c.latency)) +
                   " (limit " + showDuration(c.limit) + ")";
    const std::string reason = reasonWord(r.reason);
    const std::string first = r.problems.empty() ? std::string("failed") : r.problems.front();
    return reason.empty() ? first : reason + ": " + first;
}

std::string property(const std::string& name, const std::string& value) {
    return "      <property" + attr("name", name) + attr("value", value) + "/>\n";
}

std::string testCase(const Step& step, const StepResult& r) {
    std::string c = "    <testcase" + attr("classname", "kelvo-check." + std::string(groupId(step.group))) +
                    attr("name", step.name) + attr("time", secondsOf(r.duration));
    switch (r.status) {
    case StepStatus::kPassed: return c + "/>\n";
    case StepStatus::kFailed:
        c += ">\n      <failure" + attr("type", reasonWord(r.reason)) + attr("message", failureMessage(r)) + ">" +
             "reason: " + escapeMarkup(reasonWord(r.reason)) + "\n" + escapedLines(r.problems);
        if (!r.confirmationNote.empty()) c += "note: " + escapeMarkup(r.confirmationNote) + "\n";
        if (!r.trace.empty()) c += "\nThe line:\n" + escapedLines(r.trace);
        return c + "</failure>\n    </testcase>\n";
    case StepStatus::kSkipped: return c + ">\n      <skipped" + attr("message", r.note) + "/>\n    </testcase>\n";
    case StepStatus::kNotRun:
    case StepStatus::kInterrupted:
        return c + ">\n      <error" + attr("type", r.status == StepStatus::kNotRun ? "not run" : "interrupted") +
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
            cases += testCase(o.steps[i], r);
        }
        if (tests == 0) continue;
        xml += "  <testsuite" + attr("name", "kelvo-check." + std::string(group.id)) +
               attr("tests", std::to_string(tests)) + attr("failures", std::to_string(groupFailures)) +
               attr("errors", std::to_string(groupErrors)) + attr("skipped", std::to_string(skipped)) +
               attr("time", secondsOf(time)) + attr("timestamp", isoTime(o.startedAt)) + ">\n";
        xml += "    <properties>\n";
        xml += property("tool", "kelvo-check");
        xml += property("version", ZAD_VERSION);
        xml += property("unit", o.unit);
        xml += property("station", o.station);
        xml += property("operator", o.operatorName);
        xml += property("port", o.port);
        xml += property("started", isoTimeUtc(o.startedAt));
        xml += property("ended", isoTimeUtc(o.endedAt));
        xml += property("outcome", o.outcomeWord());
        xml += property("steps", stepsLine(o));
        xml += property("replies", repliesAndPicturesLine(o));
        for (const std::string& line : reasonLines(o)) xml += property("reasons", line);
        xml += "      <property" + attr("name", "panel") + attr("value", o.panel) + "/>\n";
        xml += "      <property" + attr("name", "line") + attr("value", o.line) + "/>\n";
        xml += "      <property" + attr("name", "reply-limit-ms") +
               attr("value", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(o.replyLimit).count())) +
               "/>\n";
        xml += "      <property" + attr("name", "erase-limit-ms") +
               attr("value", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(o.eraseLimit).count())) +
               "/>\n";
        xml += "    </properties>\n" + cases + "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

}  // namespace kelvo_check
