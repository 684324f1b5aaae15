#include "tools/kelvo-check/check_panels.h"

#include "base/notice_sink.h"
#include "base/start_thread.h"
#include "base/visible_text.h"
#include "sim/line/line_trace.h"
#include "sim/wire/line_timing.h"
#include "tools/kelvo-check/check_run.h"
#include "tools/kelvo-check/open_link.h"
#include "tools/kelvo-check/panel_questions.h"
#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-check/station_records.h"
#include "tools/kelvo-check/stop_signals.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelvo_check {
namespace {

// Who and what, for every output of one panel, however its check went.
void nameThePanel(CheckOutcome& o, const Options& options) {
    o.panel = describePanel(options);
    o.line = describeLine(options);
    o.port = sim::visibleText(options.port);
    o.baud = options.baud;
    o.unit = options.units.empty() ? std::string() : options.units.front();
    o.station = options.station;
    o.operatorName = options.operatorName;
    o.replyLimit = options.replyLimit;
    o.eraseLimit = options.eraseLimit;
    o.confirming = options.confirm;
    // "19200 8N1, DTR and RTS on": the rate and frame as a panel is set.
    const std::string brief = sim::describeLineBriefly(lineSettings(options));
    o.rate = brief.substr(0, brief.find(','));
}

CheckSettings settingsOf(const Options& options, std::size_t panels, PanelQuestions* questions) {
    CheckSettings settings;
    settings.run.frame = sim::frameTimeOf(lineSettings(options));
    settings.run.replyLimit = options.replyLimit;
    settings.run.eraseLimit = options.eraseLimit;
    settings.erase = options.erase;
    settings.stopOnFail = options.stopOnFail;
    settings.only = options.only;
    settings.confirm = questions;
    settings.run.keep = KeepLimits::forRun(panels, chosenSteps(settings).size());
    return settings;
}

// A panel that never got to its steps: a stop came while its port was
// being opened.  Its steps are listed as the check would have run them,
// none of them run.
void noStepsRun(CheckOutcome& o, const CheckSettings& settings, const std::string& aborted) {
    o.steps = chosenSteps(settings);
    for (std::size_t i = 0; i < o.steps.size(); ++i) {
        StepResult r;
        r.start = o.startedOnClock;
        r.status = aborted.empty() ? StepStatus::kInterrupted : StepStatus::kNotRun;
        r.note = aborted.empty() ? "the check was interrupted before it" : aborted;
        o.results.push_back(std::move(r));
    }
    o.aborted = aborted;
}

// One panel's whole check: its link opened, its steps run, its link closed.
// `options` are the panel's own (forPort()).
CheckOutcome checkPanel(const Options& options, const CheckSettings& settings, const RunClock& clock,
                        Progress& progress) {
    const auto startedAt = std::chrono::system_clock::now();
    const Nanos start = clock.now();
    progress.line("kelvo-check: " + describePanel(options) + ", " + describeLine(options) +
                  namesText(options.units.empty() ? std::string() : options.units.front(), options.station,
                            options.operatorName) +
                  phaseNote(options.phase));
    OpenResult opened = openLink(options, clock, stopFd());
    CheckOutcome outcome;
    if (opened.link) {
        outcome = runCheck(*opened.link, clock, settings, progress);
        opened.link->close();
    } else {
        outcome.startedAt = startedAt;
        outcome.startedOnClock = start;
        outcome.elapsed = clock.now() - start;
        // The record says that this unit could not be checked, and why.
        if (!opened.stopped) outcome.error = opened.error.empty() ? "cannot open the port" : opened.error;
        else if (stopSignal() != 0) noStepsRun(outcome, settings, {});
        else noStepsRun(outcome, settings, settings.confirm ? settings.confirm->abortedBy() : "the run was aborted");
    }
    outcome.endedAt = std::chrono::system_clock::now();
    outcome.signal = stopSignal();
    nameThePanel(outcome, options);
    return outcome;
}

}  // namespace

std::string panelLabel(const Options& panel, std::size_t index) {
    const std::string name = panel.units.empty() ? sim::visibleText(panel.port) : panel.units.front();
    return "panel " + std::to_string(index + 1) + " (" + name + ")";
}

RunOutcome checkPanels(const Options& options, const RunClock& clock, ConfirmPrompt* prompt, std::FILE* out) {
    const std::size_t panels = options.ports.size();
    const bool several = panels > 1;
    RunOutcome run;
    run.station = options.station;
    run.operatorName = options.operatorName;
    run.phase = options.phase;
    run.replyLimit = options.replyLimit;
    run.eraseLimit = options.eraseLimit;
    run.startedAt = std::chrono::system_clock::now();
    run.panels.resize(panels);
    const Nanos start = clock.now();

    if (several)
        writeOutput(out, "kelvo-check: " + std::to_string(panels) + " panels" +
                             namesText({}, options.station, options.operatorName) + "\n");
    // An abort by one panel's answers ends the waits of every panel.
    QuestionTurns turns(panels, stopEveryWait);
    std::mutex terminal;
    // Made whole before any thread starts: each thread has its own
    // Progress, questions and outcome, and nothing is added beside them.
    std::vector<std::unique_ptr<Progress>> progress;
    std::vector<std::unique_ptr<PanelQuestions>> questions;
    for (std::size_t i = 0; i < panels; ++i) {
        const std::string label = several ? panelLabel(forPort(options, i), i) : std::string();
        progress.push_back(several ? std::make_unique<Progress>(out, label + ": ", terminal)
                                   : std::make_unique<Progress>(out));
        questions.push_back(prompt ? std::make_unique<PanelQuestions>(*prompt, turns, i, label,
                                                                      several ? &terminal : nullptr)
                                   : nullptr);
    }
    std::vector<std::thread> threads;
    threads.reserve(panels);
    for (std::size_t i = 0; i < panels; ++i) {
        const Options own = forPort(options, i);
        const CheckSettings settings = settingsOf(own, panels, questions[i].get());
        Progress* const mine = progress[i].get();
        CheckOutcome* const result = &run.panels[i];
        const auto check = [own, settings, &clock, mine, result, &turns, i, several] {
            *result = checkPanel(own, settings, clock, *mine);
            mine->summary(*result, several);
            // However it ended, the next panel's questions may come, after
            // its summary.
            turns.finished(i);
        };
        try {
            threads.push_back(sim::startThread("check panel", check));
        } catch (const std::system_error& e) {
            nameThePanel(run.panels[i], own);
            run.panels[i].error = std::string("no thread for the panel: ") + e.what();
            progress[i]->summary(run.panels[i], several);
            turns.finished(i);
        }
    }
    for (std::thread& t : threads) t.join();
    run.endedAt = std::chrono::system_clock::now();
    run.elapsed = clock.now() - start;
    run.signal = stopSignal();
    for (std::size_t i = 0; i < panels; ++i) {
        const CheckOutcome& o = run.panels[i];
        if (o.error.empty()) continue;
        sim::notice("kelvo-check: %s%s\n", several ? (panelLabel(forPort(options, i), i) + ": ").c_str() : "",
                     o.error.c_str());
    }
    return run;
}

}  // namespace kelvo_check
