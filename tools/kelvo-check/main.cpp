// kelvo-check: a bring-up check of a KELVO display, real or built-in.  Fixed
// steps in groups go to the panel and, in this process, to the built-in
// display, whose replies and screen are what the panel must give; the
// verdict goes to the terminal, an HTML report and JUnit XML, and to the
// exit status.
#include "tools/kelvo-check/check_run.h"
#include "tools/kelvo-check/html_report.h"
#include "tools/kelvo-check/junit_report.h"
#include "tools/kelvo-check/open_link.h"
#include "tools/kelvo-check/record.h"
#include "tools/kelvo-check/report_files.h"
#include "tools/kelvo-check/stop_signals.h"

#include "sim/display/visible_text.h"
#include "sim/wire/line_timing.h"

#include <cstdio>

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

    ReportFile report, junit, json;
    std::string error;
    if (!options.reportDir.empty() && !report.openInFolder(options.reportDir, &error)) {
        std::fprintf(stderr, "kelvo-check: --report: %s\n", error.c_str());
        return kExitCannotRun;
    }
    if (!options.junitPath.empty() && !junit.open(options.junitPath, &error)) {
        std::fprintf(stderr, "kelvo-check: --junit: %s\n", error.c_str());
        return kExitCannotRun;
    }

    if (!options.jsonPath.empty() && !json.open(options.jsonPath, &error)) {
        std::fprintf(stderr, "kelvo-check: --json: %s\n", error.c_str());
        return kExitCannotRun;
    }

    // Who and what, for every output.
    CheckOutcome identity;
    identity.panel = describePanel(options);
    identity.line = describeLine(options);
    identity.port = sim::visibleText(options.port);
    identity.baud = options.baud;
    identity.unit = options.units.empty() ? std::string() : options.units.front();
    identity.station = options.station;
    identity.operatorName = options.operatorName;
    identity.replyLimit = options.replyLimit;
    identity.eraseLimit = options.eraseLimit;

    const RunClock clock;
    identity.startedAt = std::chrono::system_clock::now();
    OpenResult opened = openLink(options, clock, stopFd());
    if (opened.stopped) return kExitBySignal + stopSignal();
    if (!opened.link) {
        std::fprintf(stderr, "kelvo-check: %s\n", opened.error.c_str());
        // The record says that this unit could not be checked, and why.
        identity.error = opened.error;
        identity.endedAt = std::chrono::system_clock::now();
        writeReport(json, jsonRecord(identity), "record");
        return kExitCannotRun;
    }

    CheckSettings settings;
    settings.run.frame = sim::frameTimeOf(lineSettings(options));
    settings.run.replyLimit = options.replyLimit;
    settings.run.eraseLimit = options.eraseLimit;
    settings.run.pictures = report.isOpen();
    settings.erase = options.erase;
    settings.stopOnFail = options.stopOnFail;
    settings.only = options.only;
    std::printf("kelvo-check: %s, %s\n", describePanel(options).c_str(), describeLine(options).c_str());
    Progress progress(stdout);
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
    progress.summary(outcome);

    const bool written = writeReport(report, htmlReport(outcome), "report") &
                         writeReport(junit, junitReport(outcome), "JUnit XML") &
                         writeReport(json, jsonRecord(outcome), "record");
    if (outcome.signal != 0) return kExitBySignal + outcome.signal;
    if (!written) return kExitCannotRun;
    return outcome.passed() ? kExitPassed : kExitFailed;
}
