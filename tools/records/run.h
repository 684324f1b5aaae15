// One unit's run as the records keep it: who, where, when, how it ended,
// which firmware and which plan, the run's own JSON record whole, and each
// step with its outcome, its reason and the latency of every reply it
// awaited.  A plain model: kelvo-check fills it from its outcome, the
// station's store writes it, the fleet's store receives it.
#ifndef ZADEVAZAD_TOOLS_RECORDS_RUN_H
#define ZADEVAZAD_TOOLS_RECORDS_RUN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// Only production runs count in yield; engineering runs and the reference
// samples (a golden unit that must pass, a known-bad one that must fail)
// are kept beside it.
enum class Phase : uint8_t { kProd, kEngr, kGolden, kKnownBad };
enum class RunOutcome : uint8_t { kPass, kFail, kError, kAborted };
enum class StepOutcome : uint8_t { kPass, kFail, kNotRun, kSkipped };
// Why a step failed, as kelvo-check names it.
enum class Reason : uint8_t { kNone, kLate, kWrong, kMissing, kMalformed, kDiffers, kLine };

// "prod", "engr", "golden", "known-bad"
const char* phaseWord(Phase phase);
// "pass", "fail", "error", "aborted"
const char* outcomeWord(RunOutcome outcome);
// "pass", "fail", "not-run", "skipped"
const char* outcomeWord(StepOutcome outcome);
// "late", "wrong", ...; "" for kNone
const char* reasonWord(Reason reason);

std::optional<Phase> phaseNamed(std::string_view word);
std::optional<RunOutcome> runOutcomeNamed(std::string_view word);
std::optional<StepOutcome> stepOutcomeNamed(std::string_view word);
// "" is kNone.
std::optional<Reason> reasonNamed(std::string_view word);

// One reply a step awaited: what it answered, how long it took (none when
// it never came) and the step's limit for it, in microseconds.
struct ReplyFigure {
    std::string query;  // "?V", "T?P", "E?F", "EE"
    std::optional<int64_t> latencyUs;
    int64_t limitUs = 0;
};

struct StepRun {
    std::string id;  // the step's stable id, such as "graphics.line-replace"
    int number = 0;  // its place in the run, from 1
    StepOutcome outcome = StepOutcome::kNotRun;
    Reason reason = Reason::kNone;
    std::vector<ReplyFigure> replies;
};

struct Run {
    std::string runId;         // a random UUID (newRunId())
    std::string unit;          // empty: not given (such a run counts in no unit's yield)
    std::string station;       // empty: not given
    std::string operatorName;  // empty: not given
    Phase phase = Phase::kProd;
    int64_t startedMs = 0;  // UTC, milliseconds since 1970
    int64_t endedMs = 0;
    RunOutcome outcome = RunOutcome::kError;
    std::string firmware;     // the panel's answer to ?V; empty when none came
    std::string toolVersion;  // "kelvo-check 1.0.0"
    std::string plan;         // planOf() the steps' ids
    std::string record;       // the run's JSON record, whole
    std::vector<StepRun> steps;
};

// A random (version 4) UUID from the kernel's generator, as 36 lower-case
// characters; empty when the kernel gives no random bytes.
std::string newRunId();

// Whether `text` has the form newRunId() gives (any version, lower case).
bool isRunId(std::string_view text);

// The plan a run followed, as 16 hexadecimal digits: the 64-bit FNV-1a
// hash of its steps' ids in order, each followed by a line feed.  Two runs
// of the same steps in the same order share it; it is no secret and no
// signature.
std::string planOf(const std::vector<std::string>& stepIds);
std::string planOf(const std::vector<StepRun>& steps);

// Why `run` cannot be kept, or nothing: a field that is missing or out of
// range, text that is no UTF-8 or holds a NUL (no database takes it
// back as it was given), steps numbered out of order.
std::optional<std::string> runProblem(const Run& run);

}  // namespace records

#endif
