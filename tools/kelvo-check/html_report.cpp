/*
 * Builds the check's report as one HTML page in a string. htmlReport works out the verdict and
 * picks a layout: one panel's summary, table and step sections, or for several panels a table of
 * them, the steps' common part once, and then each panel's own results. Both layouts go through
 * panelBody for a panel and end in page, which puts the head and style around the body. Helpers
 * return finished markup that is joined as it is, so plain text is escaped once, at the place
 * where it enters the markup. A panel's results and steps are matched by index.
 */
#include "tools/kelvo-check/html_report.h"

#include "tools/kelvo-check/markup.h"
#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-check/verdict.h"

#include <cstdio>
#include <ctime>

namespace kelvo_check {
namespace {

// The pictures' files are 240 x 64; the page shows them three times as large.
constexpr int kPictureWidth = 720;
// 64 x 3, as the width is 240 x 3: the two must keep the same factor or the dots are stretched.
// The browser does the enlarging, and `pixelated` in the style keeps the dots' edges sharp.
constexpr int kPictureHeight = 192;

// The class names here are those the functions below write: verdictClass gives the headline's,
// statusClass the result cells', stepTable adds "owed", and the second class of p.picture is
// whatever confirmationWord returns. A name changed on one side only loses its colour without any
// error. The first piece is made a std::string so that the + after it joins strings.
const std::string kStyle = std::string(R"css(
body { font: 14px/1.4 sans-serif; margin: 0; color: #202124; background: #fafafa; }
header.summary { color: #fff; padding: 16px 24px; }
header.summary h1 { margin: 0 0 6px; font-size: 26px; }
header.summary table { border-collapse: collapse; }
header.summary td { padding: 1px 16px 1px 0; vertical-align: top; }
.pass { background: )css") + kPassColour + R"css(; }
.fail { background: )css" + kFailColour + R"css(; }
.interrupted { background: )css" + kInterruptedColour + R"css(; }
main { padding: 8px 24px 24px; }
p.howto { max-width: 60em; }
table.steps, table.replies { border-collapse: collapse; margin: 8px 0; }
table.steps td, table.steps th, table.replies td, table.replies th { border: 1px solid #ccc; padding: 2px 8px; text-align: left; }
table.steps td { white-space: nowrap; }
td.ok { color: #2e7d32; } td.bad { color: #c62828; font-weight: bold; } td.other { color: #666; }
td.owed { color: #ef6c00; }
section.step { border-top: 1px solid #ccc; padding: 8px 0; }
section.step h2, section.step h3 { font-size: 17px; margin: 6px 0; }
ul.problems { color: #c62828; }
p.picture.differs { color: #c62828; font-weight: bold; } p.picture.confirmed { color: #2e7d32; }
img.screen { display: block; image-rendering: pixelated; border: 1px solid #888; }
pre.trace { font: 12px/1.3 monospace; background: #fff; border: 1px solid #ddd; padding: 6px; overflow-x: auto; }
code { font-family: monospace; }
)css";

// The headline's colour, after its word.
const char* verdictClass(Verdict verdict) {
    // The cases that break share the return below, which also answers for a value outside the
    // enumeration. There is no default, so a compiler can warn when a new Verdict is not handled
    // here.
    switch (verdict) {
    case Verdict::kPassed: return "pass";
    case Verdict::kInterrupted:
    case Verdict::kAborted: return "interrupted";
    case Verdict::kFailed:
    case Verdict::kCouldNotRun: break;
    }
    return "fail";
}

// Whether the panel was seen to show a step's picture, and what the
// operator said of it.
std::string pictureSaid(const StepResult& r, bool confirming) {
    // Gives plain text, not markup: the operator's note may hold any characters, and stepSection
    // escapes the whole sentence.
    switch (r.confirmation) {
    case Confirmation::kConfirmed: return "The operator confirmed that the panel shows this picture.";
    case Confirmation::kDiffers:
        return "differs: the operator said the panel does not show this picture" +
               (r.confirmationNote.empty() ? std::string(".") : ": " + r.confirmationNote);
    // An owed picture reads differently by `confirming`: with it the operator left the question
    // unanswered, without it the reader of the report is told to compare.
    case Confirmation::kOwed:
        return confirming ? "Not confirmed: the operator gave no answer for this picture."
                          : "Not confirmed: compare this picture with the panel.";
    case Confirmation::kNone: break;
    }
    return {};
}

const char* statusClass(StepStatus s) {
    // A step that was not run is marked as badly as a failed one, so that a gap in the run stands
    // out in the table; the remaining statuses are grey.
    switch (s) {
    case StepStatus::kPassed: return "ok";
    case StepStatus::kFailed:
    case StepStatus::kNotRun: return "bad";
    default: return "other";
    }
}

std::string seconds(Nanos t) {
    char text[32];
    // The count is in nanoseconds: 1234567890 becomes "1.235 s".
    std::snprintf(text, sizeof text, "%.3f s", double(t.count()) / 1e9);
    return text;
}

std::string localTime(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    // localtime_r fills our own structure instead of the C library's shared one. The %z below adds
    // the offset from UTC, so the time stays unambiguous when the report is read in another time
    // zone.
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

// Escapes both cells, so callers hand over plain text; text escaped already would show its
// entities on the page.
std::string row(const std::string& name, const std::string& value) {
    return "<tr><td>" + escapeMarkup(name) + "</td><td>" + escapeMarkup(value) + "</td></tr>\n";
}

std::string summary(const CheckOutcome& o) {
    const Verdict verdict = verdictOf(o);
    std::string h = std::string("<header class=\"summary ") + verdictClass(verdict) + "\">\n<h1>kelvo-check: " +
                    verdictWord(verdict) + "</h1>\n<table>\n";
    h += row("steps", stepsLine(o));
    h += row("verdict", repliesAndPicturesLine(o));
    for (const std::string& line : reasonLines(o)) h += row("failed", line);
    // An empty field is said to be missing, so that it is not taken for a blank that was entered.
    const auto given = [](const std::string& s) { return s.empty() ? std::string("(not given)") : s; };
    h += row("unit", given(o.unit));
    h += row("station", given(o.station));
    h += row("operator", given(o.operatorName));
    h += row("panel", o.panel);
    h += row("line", o.line);
    h += row("started", localTime(o.startedAt) + ", took " + seconds(o.elapsed));
    h += row("limits", "replies " + showDuration(o.replyLimit) + ", EEPROM erase " + showDuration(o.eraseLimit));
    h += row("traffic", "sent " + std::to_string(o.bytesSent) + " bytes (" + seconds(o.lineTimeSent) +
                            " of line time), received " + std::to_string(o.bytesReceived) + " bytes");
    // This row and the next appear only when there is something to tell: an empty `aborted` and a
    // signal of 0 stand for none.
    if (!o.aborted.empty()) h += row("aborted", o.aborted);
    if (o.signal) h += row("interrupted", "by signal " + std::to_string(o.signal));
    return h + "</table>\n</header>\n";
}

std::string stepTable(const CheckOutcome& o, const std::string& id) {
    std::string t =
        "<table class=\"steps\">\n<tr><th>#</th><th>id</th><th>step</th><th>result</th><th>time</th></tr>\n";
    for (std::size_t i = 0; i < o.results.size(); ++i) {
        const StepResult& r = o.results[i];
        // The step's own number, not i + 1. With `id` before it, it makes the link's target, which
        // stepSection must build in the same way: "step-15" for a panel alone on the page,
        // "p2-step-15" for the second of several.
        const std::string n = std::to_string(o.steps[i].number);
        // Only a passed or failed step gets a time; for the others the cell stays empty.
        const bool ran = r.status == StepStatus::kPassed || r.status == StepStatus::kFailed;
        // A picture still owed is no pass: its replies are.
        const bool owed = r.status == StepStatus::kPassed && r.confirmation == Confirmation::kOwed;
        // Three forms: an owed picture replaces the status word of a passed step, a confirmed or
        // differing one is added after the status word, and otherwise the status word stands
        // alone. An owed picture of a step that did not pass is therefore not mentioned in this
        // table, only in the step's section.
        const std::string result =
            owed ? std::string("replies ok; picture owed")
                 : std::string(statusWord(r.status)) + (r.confirmation == Confirmation::kConfirmed ||
                                                                r.confirmation == Confirmation::kDiffers
                                                            ? std::string("; picture ") + confirmationWord(r.confirmation)
                                                            : std::string());
        t += "<tr><td>" + n + "</td><td><code>" + escapeMarkup(o.steps[i].id) + "</code></td><td><a href=\"#" + id +
             "step-" + n + "\">" + escapeMarkup(stepTitle(o.steps[i])) + "</a></td><td class=\"" +
             (owed ? "owed" : statusClass(r.status)) + "\">" + result + "</td><td>" +
             (ran ? escapeMarkup(showDuration(r.duration)) : "") + "</td></tr>\n";
    }
    return t + "</table>\n";
}

std::string replyTable(const StepResult& r) {
    // A step without queries gets no table at all, rather than a heading row with nothing under
    // it.
    if (r.replies.empty()) return {};
    std::string t =
        "<table class=\"replies\">\n<tr><th>query</th><th>expected</th><th>came</th><th>compared</th>"
        "<th>latency</th><th>limit</th><th></th></tr>\n";
    for (const ReplyCheck& c : r.replies) {
        // When no reply came, "nothing" stands outside the code element, so that it cannot be read
        // as reply text, and the latency is left empty while the limit is still shown. The last
        // cell is decided by `problem` being empty, not by the reason; its pieces close the class
        // attribute themselves, as in ok">ok.
        t += "<tr><td><code>" + escapeMarkup(c.query) + "</code></td><td><code>" + escapeMarkup(c.expected) +
             "</code></td><td><code>" + (c.came ? escapeMarkup(c.actual) : "nothing") + "</code></td><td>" +
             escapeMarkup(c.compared) + "</td><td>" + (c.came ? escapeMarkup(showDuration(c.latency)) : "") +
             "</td><td>" + escapeMarkup(showDuration(c.limit)) + "</td><td class=\"" +
             (c.problem.empty() ? std::string("ok\">ok") : std::string("bad\">") + reasonWord(c.reason)) + "</td></tr>\n";
    }
    return t + "</table>\n";
}

// Markup already, so it is put in unescaped. It appears at most once on a page: from panelBody for
// a single panel, from sharedSteps for several.
const char* const kHowTo =
    "<p class=\"howto\">Each step below says what it sends and what it checks. The picture is what the panel "
    "should show after the step: compare it with the panel. Replies are compared with the built-in display's: "
    "the text cursor after <code>T?P</code>, ACK after <code>EE</code> and the free bytes after an erase "
    "exactly; the version after <code>?V</code> and the free bytes before an erase by their form only, since "
    "they describe the panel. Latency runs from the query's last byte on the line to the reply's last "
    "byte.</p>\n";

// What a step sends and checks, and the picture the panel should show after
// it, the file beside the page: the same for every panel.  A step that
// draws nothing has none.
std::string expectedPart(const Step& step, const std::vector<ExpectedPicture>& pictures) {
    std::string s = "<p>" + escapeMarkup(step.purpose) + "</p>\n";
    // Null also for a drawing step whose PNG could not be made; the step then shows its purpose
    // alone. The file's name is used as a relative link, so the pictures must lie in the page's
    // own folder.
    if (const ExpectedPicture* picture = pictureOf(pictures, step.number)) {
        const std::string file = escapeMarkup(picture->file);
        s += "<figure><a href=\"" + file + "\"><img class=\"screen\" width=\"" + std::to_string(kPictureWidth) +
             "\" height=\"" + std::to_string(kPictureHeight) + "\" alt=\"expected screen after step " +
             std::to_string(step.number) + "\" src=\"" + file +
             "\"></a><figcaption>What the panel should show after this step (the built-in display's screen, "
             "cursor drawn in its lit phase): <a href=\"" + file + "\">" + file + "</a>.</figcaption></figure>\n";
    }
    return s;
}

// A step of a panel's check.  `shared`: its expected part is in the run's
// list of steps (several panels), and the section links to it.
std::string stepSection(const CheckOutcome& o, std::size_t i, const std::string& id, bool shared,
                        const std::vector<ExpectedPicture>& pictures) {
    const Step& step = o.steps[i];
    const StepResult& r = o.results[i];
    const std::string n = std::to_string(step.number);
    // The section's id carries the panel's prefix, since ids must be unique on the page and each
    // panel has a section for the same step. The shared link leaves the prefix out on purpose:
    // "#step-15" leads to the one description in sharedSteps, while "p2-step-15" is the second
    // panel's result.
    std::string s = "<section class=\"step\" id=\"" + id + "step-" + n + "\">\n<h2>[" + n + "/" +
                    std::to_string(planSize()) + "] " +
                    (shared ? "<a href=\"#step-" + n + "\">" + escapeMarkup(stepTitle(step)) + "</a>"
                            : escapeMarkup(stepTitle(step))) +
                    " <code>" + escapeMarkup(step.id) + "</code> &mdash; " + statusWord(r.status);
    if (r.status == StepStatus::kPassed || r.status == StepStatus::kFailed)
        s += " (" + escapeMarkup(showDuration(r.duration)) + ")";
    s += "</h2>\n";
    if (!shared) s += expectedPart(step, pictures);
    if (!r.note.empty()) s += "<p><em>" + escapeMarkup(r.note) + "</em></p>\n";
    if (r.reason != Reason::kNone) s += "<p>reason: <strong>" + std::string(reasonWord(r.reason)) + "</strong></p>\n";
    if (!r.problems.empty()) {
        s += "<ul class=\"problems\">\n";
        for (const auto& p : r.problems) s += "<li>" + escapeMarkup(p) + "</li>\n";
        s += "</ul>\n";
    }
    // kNone means there is nothing to say about a picture; without this test an empty paragraph
    // would be written, as pictureSaid returns an empty string for it.
    if (r.confirmation != Confirmation::kNone)
        s += std::string("<p class=\"picture ") + confirmationWord(r.confirmation) + "\">" +
             escapeMarkup(pictureSaid(r, o.confirming)) + "</p>\n";
    s += replyTable(r);
    if (!r.trace.empty()) {
        // The trace is folded away unless the step failed, when it is what the reader needs first.
        s += std::string("<details") + (r.status == StepStatus::kFailed ? " open" : "") + "><summary>The line, as the "
             "trace decodes it (" + std::to_string(r.trace.size()) + " records; times in ms since the start)</summary>"
             "\n<pre class=\"trace\">";
        for (const auto& line : r.trace) s += escapeMarkup(line) + "\n";
        s += "</pre></details>\n";
    }
    return s + "</section>\n";
}

// Several panels: every step once, with what it sends and checks and its
// picture (every panel's steps are the same, and draw the same screens), so
// that a report of many panels stays small.
std::string sharedSteps(const std::vector<const CheckOutcome*>& outcomes, const std::vector<ExpectedPicture>& pictures) {
    // A panel whose check could not run may have no steps, so the first outcome that has some
    // speaks for all. If none has, the section is left out.
    const CheckOutcome* first = nullptr;
    for (const CheckOutcome* o : outcomes)
        if (!first && !o->steps.empty()) first = o;
    if (!first) return {};
    std::string s = "<section class=\"steps\">\n<main>\n<h2>The steps, the same for every panel</h2>\n" +
                    std::string(kHowTo);
    for (const Step& step : first->steps) {
        const std::string n = std::to_string(step.number);
        s += "<section class=\"step\" id=\"step-" + n + "\">\n<h3>[" + n + "/" + std::to_string(planSize()) + "] " +
             escapeMarkup(stepTitle(step)) + " <code>" + escapeMarkup(step.id) + "</code></h3>\n" +
             expectedPart(step, pictures) + "</section>\n";
    }
    return s + "</main>\n</section>\n";
}


// `title` is plain text and escaped here, while `body` must be finished markup. The policy refuses
// scripts and whatever else it does not name: only the inline style and pictures from the page's
// own origin or from file: URLs load, the latter for a report opened from disk. A script, an
// outside style sheet or a data: picture added to the page would not work until the policy is
// changed too.
std::string page(Verdict verdict, const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file:; "
           "style-src 'unsafe-inline'\">\n<title>kelvo-check: " +
           std::string(verdictWord(verdict)) + " &mdash; " + escapeMarkup(title) + "</title>\n<style>" + kStyle +
           "</style>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// A panel's part: its summary, its table of steps and a section per step.
std::string panelBody(const CheckOutcome& o, const std::string& id, bool shared,
                      const std::vector<ExpectedPicture>& pictures) {
    std::string body = summary(o);
    // The summary stands above the error as well, so unit, station and verdict are still shown;
    // the steps' table and sections are left out even if there are some.
    if (!o.error.empty()) body += "<main>\n<p class=\"howto\">The check could not run: " + escapeMarkup(o.error) + "</p>\n</main>\n";
    else {
        body += "<main>\n" + (shared ? std::string() : std::string(kHowTo)) + stepTable(o, id);
        // Goes by the results, not the steps: a step without a result gets no section, and no
        // result may lack its step.
        for (std::size_t i = 0; i < o.results.size(); ++i) body += stepSection(o, i, id, shared, pictures);
        body += "</main>\n";
    }
    return body;
}

}  // namespace

std::string htmlReport(const std::vector<const CheckOutcome*>& outcomes, int signal,
                       const std::vector<ExpectedPicture>& pictures) {
    const Verdict verdict = verdictOf(outcomes, signal);
    // A single panel needs no prefix and no shared list: its sections hold the expected parts
    // themselves. An empty list goes on to the layout below and gives a page for "0 panels". The
    // pointers are followed without a test, so none may be null.
    if (outcomes.size() == 1)
        return page(verdict, outcomes.front()->panel, panelBody(*outcomes.front(), "", false, pictures));
    std::string body = std::string("<header class=\"summary ") + verdictClass(verdict) + "\">\n<h1>kelvo-check: " +
                       verdictWord(verdict) + ", " + std::to_string(outcomes.size()) + " panels</h1>\n</header>\n<main>\n";
    body += "<table class=\"steps\">\n<tr><th>#</th><th>panel</th><th>unit</th><th>result</th><th>steps</th>"
            "<th>replies and pictures</th></tr>\n";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const CheckOutcome& o = *outcomes[i];
        // Panels are numbered from 1 in the order given. The loop further down must count in the
        // same way, since "#panel-2" here leads to the section it writes.
        const std::string n = std::to_string(i + 1);
        // Each row shows the panel's own verdict, while the headline's takes in all panels and the
        // signal. Whatever is not a pass is marked bad here, an interrupted check too.
        const Verdict own = verdictOf(o);
        body += "<tr><td>" + n + "</td><td><a href=\"#panel-" + n + "\">" + escapeMarkup(o.panel) + "</a></td><td>" +
                escapeMarkup(o.unit) + "</td><td class=\"" + (own == Verdict::kPassed ? "ok" : "bad") + "\">" +
                verdictWord(own) + "</td><td>" + escapeMarkup(stepsLine(o)) + "</td><td>" +
                escapeMarkup(repliesAndPicturesLine(o)) + "</td></tr>\n";
    }
    body += "</table>\n</main>\n" + sharedSteps(outcomes, pictures);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // The prefix "p2-" keeps the second panel's step ids apart from the other panels' and from
        // the shared list's. With `shared` true the sections leave out purpose and picture and
        // link to that list instead.
        body += "<section class=\"panel\" id=\"panel-" + n + "\">\n" + panelBody(*outcomes[i], "p" + n + "-", true, pictures) +
                "</section>\n";
    }
    return page(verdict, std::to_string(outcomes.size()) + " panels", body);
}

std::string htmlReport(const RunOutcome& run, const std::vector<ExpectedPicture>& pictures) {
    return htmlReport(run.all(), run.signal, pictures);
}

}  // namespace kelvo_check
