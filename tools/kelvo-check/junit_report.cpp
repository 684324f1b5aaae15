/*
 * Turns a finished run into one XML text, built from the inside out: a test case per step, a suite
 * per panel, then the document around them. Each suite() call returns its panel's XML and adds its
 * counts to the totals that junitReport() hands it by reference, so the root tag, which carries
 * them, is put together last. Attribute values, problems and trace lines are escaped through
 * escapeMarkup() on the way in. The result is returned as a string; writing it out is the caller's
 * part.
 */
#include "tools/kelvo-check/junit_report.h"

#include "tools/kelvo-check/markup.h"
#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-check/verdict.h"
#include "zad_version.h"

#include <cstdio>

namespace kelvo_check {
namespace {

// Seconds with three decimals: 1,234,000,000 ns gives "1.234".
std::string secondsOf(Nanos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(t.count()) / 1e9);
    return text;
}

// The leading space lets calls be chained straight after a tag's name. Only the value is escaped,
// so `name` must be a plain XML name, as the literals passed here are.
std::string attr(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + escapeMarkup(value) + "\"";
}

// Each line escaped on its own: line ends are kept, not made visible.
std::string escapedLines(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += escapeMarkup(line) + "\n";
    return all;
}

// Some CI systems show only a failure's message: it says the reason, what
// was expected and what came, and what the operator said of a picture that
// differs.
std::string failureMessage(const StepResult& r) {
    const std::string differs =
        r.confirmation == Confirmation::kDiffers ? differsProblem(r.confirmationNote) : std::string();
    // The first reply with a reason makes the message. A reply that came shows its text and
    // latency; one that did not shows "nothing in" and the time waited. An operator's difference
    // is added after "; also: ", so neither hides the other.
    for (const ReplyCheck& c : r.replies)
        if (c.reason != Reason::kNone)
            return std::string(reasonWord(c.reason)) + ": " + c.query + " expected " + c.expected + ", got " +
                   (c.came ? c.actual + " after " + showDuration(c.latency) : std::string("nothing in ") +
                                                                                 showDuration(c.latency)) +
                   " (limit " + limitText(c) + ")" + (differs.empty() ? "" : "; also: " + differs);
    // No reply failed: the operator's difference is the whole message, and without one the step's
    // own reason and first problem are. An empty list of problems gives "failed", so the message
    // is not left blank.
    if (!differs.empty()) return differs;
    const std::string reason = reasonWord(r.reason);
    const std::string first = r.problems.empty() ? std::string("failed") : r.problems.front();
    return reason.empty() ? first : reason + ": " + first;
}

std::string property(const std::string& name, const std::string& value) {
    return "      <property" + attr("name", name) + attr("value", value) + "/>\n";
}

// The step's number in the whole plan, and with --confirm what the operator
// said of its picture.
std::string caseProperties(const Step& step, const StepResult& r, bool confirming) {
    // property() indents for the suite's level; the two spaces added before it put these one level
    // deeper, inside the test case.
    std::string p = "      <properties>\n  " + property("number", std::to_string(step.number));
    if (confirming && r.confirmation != Confirmation::kNone) {
        p += "  " + property("picture", confirmationWord(r.confirmation));
        if (!r.confirmationNote.empty()) p += "  " + property("picture-note", r.confirmationNote);
    }
    return p + "      </properties>\n";
}

// When step `r` began, on the wall clock: the panel's start and the run
// clock's time since.
std::chrono::system_clock::time_point startOf(const CheckOutcome& o, const StepResult& r) {
    // Both subtracted times are on the run clock, so their difference carries over to the wall
    // clock: a panel started at 2 s on the run clock and a step at 5 s give the panel's wall-clock
    // start plus 3 s.
    return o.startedAt + std::chrono::duration_cast<std::chrono::system_clock::duration>(r.start - o.startedOnClock);
}

// `i` indexes the steps and the results alike, so it must be within both; the loop in suite() sees
// to that.
std::string testCase(const CheckOutcome& o, std::size_t i) {
    const Step& step = o.steps[i];
    const StepResult& r = o.results[i];
    std::string c = "    <testcase" + attr("classname", std::string(groupId(step.group))) + attr("name", step.id) +
                    attr("time", secondsOf(r.duration)) + attr("timestamp", isoTimeUtc(startOf(o, r)));
    // The properties come before the failure, skipped or error element, for every status alike.
    const std::string opened = ">\n" + caseProperties(step, r, o.confirming);
    switch (r.status) {
    case StepStatus::kPassed: return c + opened + "    </testcase>\n";
    case StepStatus::kFailed:
        c += opened + "      <failure" + attr("type", reasonWord(r.reason)) + attr("message", failureMessage(r)) +
             ">" + "reason: " + escapeMarkup(reasonWord(r.reason)) + "\n" + escapedLines(r.problems);
        if (!r.confirmationNote.empty()) c += "note: " + escapeMarkup(r.confirmationNote) + "\n";
        // The trace goes into the element's body, not the message attribute, so its line ends stay
        // as they are.
        if (!r.trace.empty()) c += "\nThe line:\n" + escapedLines(r.trace);
        return c + "</failure>\n    </testcase>\n";
    case StepStatus::kSkipped:
        return c + opened + "      <skipped" + attr("message", r.note) + "/>\n    </testcase>\n";
    case StepStatus::kNotRun:
    case StepStatus::kInterrupted:
        // Both statuses count as errors in Totals::add(), which has to agree with the element
        // chosen here. Without a note the status word serves as the message.
        return c + opened + "      <error" + attr("type", r.status == StepStatus::kNotRun ? "not run" : "interrupted") +
               attr("message", r.note.empty() ? std::string(statusWord(r.status)) : r.note) + "/>\n    </testcase>\n";
    }
    return c + opened + "    </testcase>\n";
}

std::string properties(const CheckOutcome& o) {
    std::string xml = "    <properties>\n";
    xml += property("tool", "kelvo-check");
    xml += property("version", ZAD_VERSION);
    xml += property("unit", o.unit);
    xml += property("station", o.station);
    xml += property("operator", o.operatorName);
    xml += property("port", o.port);
    xml += property("started", isoTimeUtc(o.startedAt));
    xml += property("ended", isoTimeUtc(o.endedAt));
    xml += property("outcome", outcomeWord(verdictOf(o)));
    if (!o.error.empty()) xml += property("error", o.error);
    if (!o.aborted.empty()) xml += property("aborted", o.aborted);
    xml += property("steps", stepsLine(o));
    xml += property("replies", repliesAndPicturesLine(o));
    // Each line becomes a property of its own, so the name "reasons" may occur several times in
    // one suite.
    for (const std::string& line : reasonLines(o)) xml += property("reasons", line);
    xml += property("panel", o.panel);
    xml += property("line", o.line);
    // The cast drops any part of a millisecond: 1.9 ms would be written as 1.
    xml += property("reply-limit-ms",
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(o.replyLimit).count()));
    xml += property("erase-limit-ms",
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(o.eraseLimit).count()));
    return xml + "    </properties>\n";
}

// Counts for one suite or for the whole run. Passed steps have no count of their own: they are
// what is left of `tests` after the other three.
struct Totals {
    std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
    Nanos time{0};
    void add(const StepResult& r) {
        ++tests;
        // The comparison adds 1 when it holds and 0 when not.
        failures += r.status == StepStatus::kFailed;
        errors += r.status == StepStatus::kNotRun || r.status == StepStatus::kInterrupted;
        skipped += r.status == StepStatus::kSkipped;
        time += r.duration;
    }
    void add(const Totals& t) {
        tests += t.tests;
        failures += t.failures;
        errors += t.errors;
        skipped += t.skipped;
        time += t.time;
    }
    std::string attributes() const {
        return attr("tests", std::to_string(tests)) + attr("failures", std::to_string(failures)) +
               attr("errors", std::to_string(errors)) + attr("skipped", std::to_string(skipped)) +
               attr("time", secondsOf(time));
    }
};

// One panel's test suite, named by its unit, else by its place.
std::string suite(const CheckOutcome& o, std::size_t index, Totals& all) {
    Totals totals;
    std::string cases;
    // Stops at the shorter of the two lists, since testCase() reads both at the same index.
    for (std::size_t i = 0; i < o.results.size() && i < o.steps.size(); ++i) {
        totals.add(o.results[i]);
        cases += testCase(o, i);
    }
    // A panel whose check could not run: one case that says why.
    if (!o.error.empty()) {
        // Counted by hand, as no StepResult stands behind this case; without it the suite's totals
        // would not match the cases it holds.
        ++totals.errors;
        ++totals.tests;
        cases += "    <testcase" + attr("classname", "run") + attr("name", "run.start") + attr("time", "0") +
                 attr("timestamp", isoTimeUtc(o.startedAt)) + ">\n      <error" + attr("type", "could not run") +
                 attr("message", o.error) + "/>\n    </testcase>\n";
    }
    all.add(totals);
    // The suite shows the panel's elapsed time instead of the sum of its steps. The sum already
    // added to `all` does no harm, because junitReport() replaces that time as well.
    totals.time = o.elapsed;
    // Places count from 1 in the name: index 1 without a unit is "panel-2".
    const std::string name = o.unit.empty() ? "panel-" + std::to_string(index + 1) : o.unit;
    return "  <testsuite" + attr("name", name) + totals.attributes() + attr("timestamp", isoTimeUtc(o.startedAt)) +
           ">\n" + properties(o) + cases + "  </testsuite>\n";
}

std::string document(const std::string& suites, const Totals& all) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attr("name", "kelvo-check") + all.attributes() +
           ">\n" + suites + "</testsuites>\n";
}

}  // namespace

std::string junitReport(const RunOutcome& run) {
    Totals all;
    std::string suites;
    for (std::size_t i = 0; i < run.panels.size(); ++i) suites += suite(run.panels[i], i, all);
    // Panels run side by side, so their times must not be summed: two panels of 60 s each may take
    // the run about 60 s, not 120.
    all.time = run.elapsed;
    return document(suites, all);
}

}  // namespace kelvo_check
