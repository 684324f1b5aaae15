#include "tools/kelvo-check/station_records.h"

#include "base/notice_sink.h"
#include "base/visible_text.h"
#include "tools/kelvo-check/fleet_push.h"
#include "tools/kelvo-check/progress.h"
#include "tools/kelvo-check/record.h"
#include "tools/kelvo-check/utf8_text.h"
#include "tools/kelvo-check/verdict.h"
#include "zad_version.h"

#include <algorithm>
#include <string_view>

namespace kelvo_check {
namespace {

int64_t msSince1970(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

int64_t us(Nanos t) { return std::chrono::duration_cast<std::chrono::microseconds>(t).count(); }

records::RunOutcome runOutcomeOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::kPassed: return records::RunOutcome::kPass;
    case Verdict::kFailed: return records::RunOutcome::kFail;
    case Verdict::kAborted:
    case Verdict::kInterrupted: return records::RunOutcome::kAborted;
    case Verdict::kCouldNotRun: return records::RunOutcome::kError;
    }
    return records::RunOutcome::kError;
}

records::StepOutcome stepOutcomeOf(StepStatus status) {
    switch (status) {
    case StepStatus::kPassed: return records::StepOutcome::kPass;
    case StepStatus::kFailed: return records::StepOutcome::kFail;
    case StepStatus::kSkipped: return records::StepOutcome::kSkipped;
    // Cut short by a signal: it says nothing of the unit, as a step the
    // check gave up before does not.
    case StepStatus::kNotRun:
    case StepStatus::kInterrupted: return records::StepOutcome::kNotRun;
    }
    return records::StepOutcome::kNotRun;
}

records::Reason reasonOf(Reason reason) {
    switch (reason) {
    case Reason::kNone: return records::Reason::kNone;
    case Reason::kLate: return records::Reason::kLate;
    case Reason::kWrong: return records::Reason::kWrong;
    case Reason::kMissing: return records::Reason::kMissing;
    case Reason::kMalformed: return records::Reason::kMalformed;
    case Reason::kDiffers: return records::Reason::kDiffers;
    case Reason::kLine: return records::Reason::kLine;
    }
    return records::Reason::kNone;
}

// The run of one panel alone: the run's shared fields, that panel's own
// times, and the run's signal, which interrupts every panel.
RunOutcome runOfPanel(const RunOutcome& run, std::size_t index) {
    const CheckOutcome& panel = run.panels[index];
    RunOutcome one;
    one.panels = {panel};
    one.station = run.station;
    one.operatorName = run.operatorName;
    one.phase = run.phase;
    one.startedAt = panel.startedAt;
    one.endedAt = panel.endedAt;
    one.elapsed = panel.elapsed;
    one.replyLimit = run.replyLimit;
    one.eraseLimit = run.eraseLimit;
    one.signal = run.signal;
    return one;
}

// "panel 2 (A17): " among several panels, nothing for one.
std::string panelPrefix(const RunOutcome& run, std::size_t index) {
    if (run.panels.size() < 2) return {};
    const CheckOutcome& panel = run.panels[index];
    return "panel " + std::to_string(index + 1) + " (" + (panel.unit.empty() ? panel.port : panel.unit) + "): ";
}

}  // namespace

void giveRunIds(RunOutcome& run) {
    for (CheckOutcome& panel : run.panels) panel.runId = records::newRunId();
}

std::string firmwareOf(const CheckOutcome& panel) {
    constexpr std::string_view kHead = "\x1b?V";
    for (const StepResult& result : panel.results)
        for (const ReplyCheck& reply : result.replies) {
            // A reply to ?V in its form; a late one is the panel's answer all the same.
            const std::string_view bytes = reply.actualBytes;
            if (!reply.came || (reply.reason != Reason::kNone && reply.reason != Reason::kLate)) continue;
            if (bytes.size() <= kHead.size() + 1 || bytes.substr(0, kHead.size()) != kHead || bytes.back() != ';')
                continue;
            return validUtf8(bytes.substr(kHead.size(), bytes.size() - kHead.size() - 1));
        }
    return {};
}

records::Run recordsRunOf(const RunOutcome& run, std::size_t index) {
    const RunOutcome one = runOfPanel(run, index);
    const CheckOutcome& panel = one.panels.front();
    records::Run r;
    r.runId = panel.runId;
    r.unit = panel.unit;
    r.station = run.station;
    r.operatorName = run.operatorName;
    r.phase = run.phase;
    r.startedMs = msSince1970(panel.startedAt);
    // The wall clock may have been set back during the run.
    r.endedMs = std::max(r.startedMs, msSince1970(panel.endedAt));
    r.outcome = runOutcomeOf(verdictOf(one));
    r.firmware = firmwareOf(panel);
    r.toolVersion = "kelvo-check " ZAD_VERSION;
    for (std::size_t i = 0; i < panel.steps.size() && i < panel.results.size(); ++i) {
        const StepResult& result = panel.results[i];
        records::StepRun step;
        step.id = panel.steps[i].id;
        step.number = panel.steps[i].number;
        step.outcome = stepOutcomeOf(result.status);
        step.reason = reasonOf(result.reason);
        for (const ReplyCheck& reply : result.replies) {
            records::ReplyFigure figure;
            figure.query = reply.query;
            if (reply.came) figure.latencyUs = us(reply.latency);
            figure.limitUs = us(reply.limit);
            step.replies.push_back(std::move(figure));
        }
        r.steps.push_back(std::move(step));
    }
    r.plan = records::planOf(r.steps);
    r.record = jsonRecord(one);
    return r;
}

std::string phaseNote(records::Phase phase) {
    switch (phase) {
    case records::Phase::kProd: return {};
    case records::Phase::kEngr: return "; an engineering run, kept out of yield";
    case records::Phase::kGolden: return "; a golden unit, which must pass: kept out of yield";
    case records::Phase::kKnownBad: return "; a known-bad unit, which must fail: kept out of yield";
    }
    return {};
}

std::unique_ptr<StationRecords> StationRecords::open(const Options& options, std::string* error) {
    std::string path = options.database;
    if (path.empty()) {
        path = records::defaultStationPath(true, error);
        if (path.empty()) return nullptr;
    }
    auto store = records::StationStore::open(path, error);
    if (!store) return nullptr;
    return std::unique_ptr<StationRecords>(new StationRecords(std::move(store), path));
}

bool StationRecords::keep(const RunOutcome& run, bool hurry, std::FILE* out) {
    std::string error;
    if (hurry) {
        const std::string pragma = "PRAGMA busy_timeout = " + std::to_string(kHurriedBusyTimeout.count());
        if (!store_->database().exec(pragma, &error)) error.clear();  // the longer wait stands
    }
    std::size_t kept = 0;
    std::string attempts;
    for (std::size_t i = 0; i < run.panels.size(); ++i) {
        const records::Run row = recordsRunOf(run, i);
        int attempt = 0;
        if (!store_->keep(row, &attempt, &error)) {
            sim::notice("kelvo-check: %sthe run is not in the station's records: %s\n", panelPrefix(run, i).c_str(),
                        error.c_str());
            continue;
        }
        ++kept;
        if (!row.unit.empty())
            attempts += (attempts.empty() ? "; " : ", ") + sim::visibleText(row.unit) + ": attempt " +
                        std::to_string(attempt);
    }
    if (kept > 0) writeOutput(out, "records: kept in " + name() + attempts + "\n");
    return kept == run.panels.size();
}

void StationRecords::push(const std::string& server, std::FILE* out) {
    const PushSaid said = pushStationRuns(path_, server, kPushDeadline);
    if (said.done) writeOutput(out, "records: " + said.line + "\n");
    else sim::notice("kelvo-check: --push: %s\n", said.line.c_str());
}

}  // namespace kelvo_check
