// kelvo-check: a bring-up check of a KELVO display, real or built-in.  Fixed
// steps in groups go to the panel and, in this process, to the built-in
// display, whose replies and screen are what the panel must give; the
// verdict goes to the terminal, an HTML report and JUnit XML, and to the
// exit status.
#include "tools/kelvo-check/answer_source.h"
#include "tools/kelvo-check/check_run.h"
#include "tools/kelvo-check/confirm_prompt.h"
#include "tools/kelvo-check/html_report.h"
#include "tools/kelvo-check/junit_report.h"
#include "tools/kelvo-check/open_link.h"
#include "tools/kelvo-check/report_files.h"
#include "tools/kelvo-check/stop_signals.h"

#include "sim/view/live_view_server.h"
#include "sim/wire/line_timing.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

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
    std::fprintf(stderr, "kelvo-check: cannot write the %s: %s\n", what, error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parseOptions(argc, argv);
    if (const auto status = tools::answerWithoutRunning(parsed, "kelvo-check", kUsage, kExitCannotRun))
        return *status;
    const Options& options = *parsed.options;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!installStopSignals()) {
        std::perror("kelvo-check: pipe");
        return kExitCannotRun;
    }

    ReportFile report, junit;
    std::string error;
    if (!options.reportDir.empty() && !report.openInFolder(options.reportDir, &error)) {
        std::fprintf(stderr, "kelvo-check: --report: %s\n", error.c_str());
        return kExitCannotRun;
    }
    if (!options.junitPath.empty() && !junit.open(options.junitPath, &error)) {
        std::fprintf(stderr, "kelvo-check: --junit: %s\n", error.c_str());
        return kExitCannotRun;
    }

    // Before anything is sent: a question that cannot be put, or a live
    // view that cannot listen, ends the check at its start.
    std::unique_ptr<sim::view::LiveViewServer> liveView;
    std::unique_ptr<AnswerSource> answers;
    std::optional<ConfirmPrompt> prompt;
    if (options.confirm) {
        if (isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO)) {
            std::fprintf(stderr, "kelvo-check: --confirm asks on the terminal, and standard output is not that "
                                 "terminal: the expected screen has nowhere to go (answers may come as lines on a "
                                 "standard input that is no terminal)\n");
            return kExitCannotRun;
        }
        if (options.http) {
            try {
                liveView = std::make_unique<sim::view::LiveViewServer>(*options.http);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kelvo-check: --http: %s\n", e.what());
                return kExitCannotRun;
            }
            std::fprintf(stderr, "kelvo-check: the expected screen live at %s\n", liveView->place().c_str());
        }
        answers = answersFromStandardInput(stopFd());
        prompt.emplace(*answers, liveView.get(), stdout);
    }

    const RunClock clock;
    OpenResult opened = openLink(options, clock, stopFd());
    if (opened.stopped) return kExitBySignal + stopSignal();
    if (!opened.link) {
        std::fprintf(stderr, "kelvo-check: %s\n", opened.error.c_str());
        return kExitCannotRun;
    }

    CheckSettings settings;
    settings.run.frame = sim::frameTimeOf(lineSettings(options));
    settings.run.replyLimit = options.replyLimit;
    settings.run.eraseLimit = options.eraseLimit;
    settings.run.pictures = report.isOpen();
    settings.erase = options.erase;
    settings.only = options.only;
    if (prompt) settings.confirm = &*prompt;
    std::printf("kelvo-check: %s, %s\n", describePanel(options).c_str(), describeLine(options).c_str());
    Progress progress(stdout);
    CheckOutcome outcome = runCheck(*opened.link, clock, settings, progress);
    opened.link->close();
    outcome.signal = stopSignal();
    outcome.panel = describePanel(options);
    outcome.line = describeLine(options);
    progress.summary(outcome);

    const bool written = writeReport(report, htmlReport(outcome), "report") &
                         writeReport(junit, junitReport(outcome), "JUnit XML");
    if (outcome.signal != 0) return kExitBySignal + outcome.signal;
    if (!written) return kExitCannotRun;
    return outcome.passed() ? kExitPassed : kExitFailed;
}
