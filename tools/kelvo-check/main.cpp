// kelvo-check: a bring-up check of a KELVO display, real or built-in.  Fixed
// steps in groups go to the panel and, in this process, to the built-in
// display, whose replies and screen are what the panel must give; the
// verdict goes to the terminal, an HTML report, JUnit XML and a JSON
// record, and to the exit status.  Several panels are checked at once, each
// on a thread of its own at its own line's pace; with --confirm the
// operator is asked about their pictures panel by panel.
#include "base/notice_sink.h"
#include "tools/kelvo-check/answer_source.h"
#include "tools/kelvo-check/check_run.h"
#include "tools/kelvo-check/confirm_prompt.h"
#include "tools/kelvo-check/html_report.h"
#include "tools/kelvo-check/junit_report.h"
#include "tools/kelvo-check/open_link.h"
#include "tools/kelvo-check/panel_questions.h"
#include "tools/kelvo-check/record.h"
#include "tools/kelvo-check/report_files.h"
#include "tools/kelvo-check/stop_signals.h"

#include "base/visible_text.h"
#include "base/start_thread.h"
#include "sim/view/live_view_server.h"
#include "sim/wire/line_timing.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using namespace kelvo_check;

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCannotRun = 2;
constexpr int kExitBySignal = 128;

bool writeReport(ReportFile& file, const std::string& text, const char* what) {
    if (!file.isOpen()) return true;
    std::string error;
    if (file.writeAndClose(text, &error)) {
        std::printf("%s: %s\n", what, file.path().c_str());
        return true;
    }
    sim::notice("kelvo-check: cannot write the %s: %s\n", what, error.c_str());
    return false;
}

// Who and what, for every output of one panel.
CheckOutcome identityOf(const Options& options) {
    CheckOutcome o;
    o.panel = describePanel(options);
    o.line = describeLine(options);
    o.port = sim::visibleText(options.port);
    o.baud = options.baud;
    o.unit = options.units.empty() ? std::string() : options.units.front();
    o.station = options.station;
    o.operatorName = options.operatorName;
    o.replyLimit = options.replyLimit;
    o.eraseLimit = options.eraseLimit;
    return o;
}

// One panel's whole check: its link opened, its steps run, its link closed.
// `options` are the panel's own (forPort()); `questions` is null without
// --confirm.
CheckOutcome checkPanel(const Options& options, bool pictures, const RunClock& clock, Progress& progress,
                        PanelQuestions* questions) {
    const CheckOutcome identity = identityOf(options);
    const auto startedAt = std::chrono::system_clock::now();
    const Nanos start = clock.now();
    OpenResult opened = openLink(options, clock, stopFd());
    if (!opened.link) {
        CheckOutcome failed = identity;
        failed.startedAt = startedAt;
        failed.endedAt = std::chrono::system_clock::now();
        failed.elapsed = clock.now() - start;
        failed.signal = stopSignal();
        // The record says that this unit could not be checked, and why.
        if (!opened.stopped) failed.error = opened.error.empty() ? "cannot open the port" : opened.error;
        return failed;
    }
    CheckSettings settings;
    settings.run.frame = sim::frameTimeOf(lineSettings(options));
    settings.run.replyLimit = options.replyLimit;
    settings.run.eraseLimit = options.eraseLimit;
    settings.run.pictures = pictures;
    settings.erase = options.erase;
    settings.stopOnFail = options.stopOnFail;
    settings.only = options.only;
    settings.confirm = questions;
    progress.line("kelvo-check: " + identity.panel + ", " + identity.line);
    CheckOutcome outcome = runCheck(*opened.link, clock, settings, progress);
    opened.link->close();
    outcome.endedAt = std::chrono::system_clock::now();
    outcome.signal = stopSignal();
    outcome.panel = identity.panel;
    outcome.line = identity.line;
    outcome.port = identity.port;
    outcome.baud = identity.baud;
    outcome.unit = identity.unit;
    outcome.station = identity.station;
    outcome.operatorName = identity.operatorName;
    return outcome;
}

// How a panel is named in the shared terminal: its unit, else its place.
std::string panelLabel(const Options& options, std::size_t index) {
    const std::string name = options.units.empty() ? sim::visibleText(options.port) : options.units.front();
    return "panel " + std::to_string(index + 1) + " (" + name + ")";
}

}  // namespace

int main(int argc, char** argv) {
    // What the check said on standard error gets a bounded time to go out
    // when main returns, and no thread ever waits on it.
    const sim::NoticesAtEnd noticesAtEnd("kelvo-check");
    const auto parsed = parseOptions(argc, argv);
    if (const auto status = tools::answerWithoutRunning(parsed, "kelvo-check", kUsage, kExitCannotRun))
        return *status;
    const Options& options = *parsed.options;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!installStopSignals()) {
        sim::notice("kelvo-check: pipe: %s\n", std::strerror(errno));
        return kExitCannotRun;
    }

    ReportFile report, junit, json;
    std::string error;
    if (!options.reportDir.empty() && !report.openInFolder(options.reportDir, &error)) {
        sim::notice("kelvo-check: --report: %s\n", error.c_str());
        return kExitCannotRun;
    }
    if (!options.junitPath.empty() && !junit.open(options.junitPath, &error)) {
        sim::notice("kelvo-check: --junit: %s\n", error.c_str());
        return kExitCannotRun;
    }
    if (!options.jsonPath.empty() && !json.open(options.jsonPath, &error)) {
        sim::notice("kelvo-check: --json: %s\n", error.c_str());
        return kExitCannotRun;
    }

    // Before anything is sent: a question that cannot be put, or a live
    // view that cannot listen, ends the check at its start.
    std::unique_ptr<sim::view::LiveViewServer> liveView;
    std::unique_ptr<AnswerSource> answers;
    std::optional<ConfirmPrompt> prompt;
    if (options.confirm) {
        if (isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO)) {
            sim::notice("kelvo-check: --confirm asks on the terminal, and standard output is not that "
                        "terminal: the expected screen has nowhere to go (answers may come as lines on a "
                        "standard input that is no terminal)\n");
            return kExitCannotRun;
        }
        if (options.http) {
            try {
                liveView = std::make_unique<sim::view::LiveViewServer>(*options.http);
            } catch (const std::exception& e) {
                sim::notice("kelvo-check: --http: %s\n", e.what());
                return kExitCannotRun;
            }
            sim::notice("kelvo-check: the expected screen live at %s\n", liveView->place().c_str());
        }
        answers = answersFromStandardInput(stopFd());
        prompt.emplace(*answers, liveView.get(), stdout);
    }

    const RunClock clock;
    const std::size_t panels = options.ports.size();
    std::vector<CheckOutcome> outcomes(panels);
    QuestionTurns turns(panels);
    if (panels == 1) {
        Progress progress(stdout);
        std::optional<PanelQuestions> questions;
        if (prompt) questions.emplace(*prompt, turns, 0, std::string(), nullptr);
        outcomes[0] = checkPanel(forPort(options, 0), report.isOpen(), clock, progress,
                                 questions ? &*questions : nullptr);
        if (!outcomes[0].error.empty()) {
            sim::notice("kelvo-check: %s\n", outcomes[0].error.c_str());
            writeReport(json, jsonRecord(outcomes[0]), "record");
            return kExitCannotRun;
        }
        if (outcomes[0].results.empty() && outcomes[0].signal != 0) return kExitBySignal + outcomes[0].signal;
        progress.summary(outcomes[0]);
    } else {
        // Each panel at its own pace: one slow or dead panel holds up none.
        std::mutex terminal;
        // Made whole before any thread starts: each thread has its own
        // Progress, questions and outcome, and nothing is added beside them.
        std::vector<std::unique_ptr<Progress>> progress;
        std::vector<std::unique_ptr<PanelQuestions>> questions;
        for (std::size_t i = 0; i < panels; ++i) {
            const std::string label = panelLabel(forPort(options, i), i);
            progress.push_back(std::make_unique<Progress>(stdout, label + ": ", terminal));
            questions.push_back(prompt ? std::make_unique<PanelQuestions>(*prompt, turns, i, label, &terminal)
                                       : nullptr);
        }
        std::vector<std::thread> threads;
        threads.reserve(panels);
        const bool pictures = report.isOpen();
        for (std::size_t i = 0; i < panels; ++i) {
            const Options own = forPort(options, i);
            Progress* const mine = progress[i].get();
            PanelQuestions* const asked = questions[i].get();
            CheckOutcome* const result = &outcomes[i];
            try {
                threads.push_back(sim::startThread("check panel", [own, pictures, &clock, mine, asked, result,
                                                                   &turns, i] {
                    *result = checkPanel(own, pictures, clock, *mine, asked);
                    mine->summary(*result);
                    // However it ended, the next panel's questions may come,
                    // after its summary.
                    turns.finished(i);
                }));
            } catch (const std::system_error& e) {
                outcomes[i] = identityOf(own);
                outcomes[i].error = std::string("no thread for the panel: ") + e.what();
                progress[i]->summary(outcomes[i]);
                turns.finished(i);
            }
        }
        for (std::thread& t : threads) t.join();
    }

    // An aborted panel counts as failed for the exit status: its check was
    // not finished, and the station must not take it as passed.
    std::size_t passed = 0, failed = 0, cannotRun = 0, interrupted = 0, aborted = 0;
    for (const CheckOutcome& o : outcomes) {
        if (!o.error.empty()) ++cannotRun;
        else if (o.signal != 0) ++interrupted;
        else if (!o.aborted.empty()) ++aborted;
        else if (o.passed()) ++passed;
        else ++failed;
    }
    if (panels > 1)
        std::printf("kelvo-check: %zu panels: %zu passed, %zu failed, %zu could not run%s%s\n", panels, passed,
                    failed, cannotRun, aborted ? (", " + std::to_string(aborted) + " aborted").c_str() : "",
                    interrupted ? (", " + std::to_string(interrupted) + " interrupted").c_str() : "");

    std::vector<const CheckOutcome*> all;
    for (const CheckOutcome& o : outcomes) all.push_back(&o);
    const bool written = writeReport(report, htmlReports(all), "report") &
                         writeReport(junit, junitReports(all), "JUnit XML") &
                         writeReport(json, jsonRecords(all), "record");
    if (const int signal = stopSignal(); signal != 0) return kExitBySignal + signal;
    if (!written || cannotRun > 0) return kExitCannotRun;
    return failed + aborted > 0 ? kExitFailed : kExitPassed;
}
