// kelvo-check: a bring-up check of a KELVO display, real or built-in.  Fixed
// steps in groups go to the panel and, in this process, to the built-in
// display, whose replies and screen are what the panel must give; the
// verdict goes to the terminal, an HTML report, JUnit XML and a JSON
// record, and to the exit status.  Several panels are checked at once, each
// on a thread of its own at its own line's pace (one panel is a run of one);
// with --confirm the operator is asked about their pictures panel by panel.
// Every panel's run is kept in the station's records, and may then be sent
// to the fleet's server.
#include "base/notice_sink.h"
#include "base/standard_descriptors.h"
#include "base/visible_text.h"
#include "sim/view/live_view.h"
#include "tools/kelvo-check/answer_source.h"
#include "tools/kelvo-check/check_panels.h"
#include "tools/kelvo-check/confirm_prompt.h"
#include "tools/kelvo-check/expected_pictures.h"
#include "tools/kelvo-check/html_report.h"
#include "tools/kelvo-check/port_identity.h"
#include "tools/kelvo-check/progress.h"
#include "tools/kelvo-check/junit_report.h"
#include "tools/kelvo-check/record.h"
#include "tools/kelvo-check/report_files.h"
#include "tools/kelvo-check/rerun.h"
#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-check/station_records.h"
#include "tools/kelvo-check/stop_signals.h"
#include "tools/kelvo-check/verdict.h"
#include "tools/records/fleet_address.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace kelvo_check;

// The steps of the run: every panel that ran has the same.
const std::vector<Step>& stepsOf(const RunOutcome& run) {
    static const std::vector<Step> none;
    for (const CheckOutcome& o : run.panels)
        if (!o.steps.empty()) return o.steps;
    return none;
}

// The outputs asked for, looked at before anything is sent: a path that
// cannot be written, or two outputs that name one file, end the check at its
// start with nothing written.
struct Outputs {
    ReportFile report{"--report"};
    ReportFile junit{"--junit"};
    ReportFile json{"--json"};
    std::string reportFolder;

    bool prepare(const Options& options) {
        reportFolder = options.reportDir;
        std::string error;
        const auto refuse = [&error](const ReportFile& file) {
            sim::notice("kelvo-check: %s: %s\n", file.option().c_str(), error.c_str());
            return false;
        };
        if (!options.reportDir.empty() && !report.prepareInFolder(options.reportDir, &error)) return refuse(report);
        if (!options.junitPath.empty() && !junit.prepare(options.junitPath, &error)) return refuse(junit);
        if (!options.jsonPath.empty() && !json.prepare(options.jsonPath, &error)) return refuse(json);
        if (const auto same = twoNamingOneFile({&report, &junit, &json})) {
            sim::notice("kelvo-check: %s %s and %s %s name one file: each output needs a file of its own\n",
                         same->first->option().c_str(), sim::visibleText(same->first->path()).c_str(),
                         same->second->option().c_str(), sim::visibleText(same->second->path()).c_str());
            return false;
        }
        return true;
    }

    // Each written whole and in its place, one at a time (so that no two are
    // held in memory at once), the report's pictures before the page that
    // shows them; false when one could not be.
    bool write(const RunOutcome& run) const {
        bool all = true;
        std::vector<ExpectedPicture> pictures;
        if (report.wanted()) {
            pictures = expectedPictures(stepsOf(run));
            for (const ExpectedPicture& picture : pictures) {
                ReportFile file("--report");
                std::string error;
                if (!file.prepare(reportFolder + "/" + picture.file, &error) || !file.replaceWith(picture.png, &error)) {
                    sim::notice("kelvo-check: cannot write the report's picture %s: %s\n", picture.file.c_str(),
                                 error.c_str());
                    all = false;
                }
            }
        }
        const auto put = [&all](const ReportFile& file, const char* what, const std::function<std::string()>& text) {
            if (!file.wanted()) return;
            std::string error;
            if (file.replaceWith(text(), &error)) {
                writeOutput(stdout, std::string(what) + ": " + file.path() + "\n");
                return;
            }
            sim::notice("kelvo-check: cannot write the %s: %s\n", what, error.c_str());
            all = false;
        };
        put(report, "report", [&run, &pictures] { return htmlReport(run, pictures); });
        put(junit, "JUnit XML", [&run] { return junitReport(run); });
        put(json, "record", [&run] { return jsonRecord(run); });
        return all;
    }
};

// --list: the steps chosen, one a line, as --only names them.
void listSteps(const std::vector<Step>& steps) {
    std::size_t width = 0;
    for (const Step& step : steps) width = std::max(width, step.id.size());
    for (const Step& step : steps) {
        const std::string group(groupId(step.group));
        std::printf("%2d  %-*s  %-12s  %s%s\n", step.number, int(width), step.id.c_str(), group.c_str(),
                    step.name.c_str(), step.needsErase ? "; runs only with --erase" : "");
    }
}

// Standard output lost along the way (closed at the start, a full disk, a
// reader gone): said on standard error, since nothing of it may have been
// seen.  Empty when all of it went out.
std::string outputLoss() {
    if (sim::standardOutputWasClosed()) return "it was closed when the program started";
    flushOutput(stdout);
    return outputFailure();
}

}  // namespace

int main(int argc, char** argv) {
    // What the check said on standard error gets a bounded time to go out
    // when main returns, and no thread ever waits on it.
    const sim::NoticesAtEnd noticesAtEnd("kelvo-check");
    // A file beyond the size limit (the records, a report) is an error to
    // say, not a signal to die of.
    std::signal(SIGXFSZ, SIG_IGN);
    const auto parsed = parseOptions(argc, argv);
    if (const auto status = tools::answerWithoutRunning(parsed, "kelvo-check", kUsage, kExitCannotRun))
        return *status;
    Options options = *parsed.options;
    if (!options.rerunRecord.empty()) {
        std::string error;
        const auto choice = rerunChoiceFromFile(options.rerunRecord, options.units, options.ports.size(), &error);
        if (!choice) {
            sim::notice("kelvo-check: --rerun-failed %s: %s\n", sim::visibleText(options.rerunRecord).c_str(),
                         error.c_str());
            return kExitCannotRun;
        }
        options.only = *choice;
    }
    if (options.list) {
        listSteps(chooseSteps(options.only));
        flushOutput(stdout);
        return outputFailure().empty() ? kExitPassed : kExitCannotRun;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!installStopSignals()) {
        sim::notice("kelvo-check: pipe: %s\n", std::strerror(errno));
        return kExitCannotRun;
    }

    if (const auto same = samePanelTwice(options, stopFd())) {
        sim::notice("kelvo-check: PORT %s and PORT %s reach one panel (%s): each panel is checked once\n",
                     sim::visibleText(options.ports[same->first]).c_str(),
                     sim::visibleText(options.ports[same->second]).c_str(), same->reached.c_str());
        return kExitCannotRun;
    }
    Outputs outputs;
    if (!outputs.prepare(options)) return kExitCannotRun;
    // Records that cannot be kept are found out before anything is sent.
    std::unique_ptr<StationRecords> station;
    if (StationRecords::wanted(options)) {
        std::string error;
        station = StationRecords::open(options, &error);
        if (!station) {
            sim::notice("kelvo-check: the station's records cannot be kept: %s (--db names another place, --db off "
                        "keeps none)\n",
                        error.c_str());
            return kExitCannotRun;
        }
    }
    std::string pushTo = options.pushTo;
    if (const char* fromEnvironment = std::getenv(records::kServerVariable);
        pushTo.empty() && station && fromEnvironment)
        pushTo = fromEnvironment;

    // Before anything is sent: a question that cannot be put, or a live
    // view that cannot listen, ends the check at its start.
    std::unique_ptr<sim::view::LiveView> liveView;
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
                liveView = sim::view::LiveView::listen(*options.http);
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
    RunOutcome run = checkPanels(options, clock, prompt ? &*prompt : nullptr, stdout);
    giveRunIds(run);
    const bool written = outputs.write(run);
    // Answers left over from a run that asked everything: a station's
    // program out of step with the steps, whose answers went to other
    // pictures than it meant.
    if (answers && verdictOf(run) != Verdict::kAborted && verdictOf(run) != Verdict::kInterrupted)
        if (const std::string unused = unusedAnswersText(answers->unused(), prompt->asked()); !unused.empty())
            sim::notice("kelvo-check: %s\n", unused.c_str());
    const bool kept = !station || station->keep(run, stopSignal() != 0, stdout);
    // Only once the run is kept, and never on the way out after a signal:
    // the push takes seconds when the server is away.
    if (station && !pushTo.empty() && stopSignal() == 0) station->push(pushTo, stdout);
    writeOutput(stdout, lastLine(run) + "\n");

    int status = exitStatus(verdictOf(run), run.signal);
    if ((!written || !kept) && status < kExitCannotRun) status = kExitCannotRun;
    if (const int signal = stopSignal(); signal != 0) status = kExitBySignal + signal;
    if (const std::string lost = outputLoss(); !lost.empty()) {
        sim::notice("kelvo-check: standard output could not be written: %s\n", lost.c_str());
        if (status == kExitPassed) status = kExitFailed;
    }
    return status;
}
