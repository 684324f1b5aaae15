#include "tools/records/run.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace records {
namespace {

template <class E, std::size_t N>
std::optional<E> named(std::string_view word, const std::array<const char*, N>& words) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i]) return E(i);
    return std::nullopt;
}

constexpr std::array<const char*, 4> kPhases = {"prod", "engr", "golden", "known-bad"};
constexpr std::array<const char*, 4> kRunOutcomes = {"pass", "fail", "error", "aborted"};
constexpr std::array<const char*, 4> kStepOutcomes = {"pass", "fail", "not-run", "skipped"};
constexpr std::array<const char*, 7> kReasons = {"", "late", "wrong", "missing", "malformed", "differs", "line"};

// Well-formed UTF-8 (no overlong forms, no surrogates) without a NUL.
bool isCleanUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0) return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        uint32_t cp = 0;
        if ((b & 0xE0) == 0xC0) length = 2, cp = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) length = 3, cp = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) length = 4, cp = b & 0x07;
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

const char* phaseWord(Phase phase) { return kPhases[std::size_t(phase)]; }
const char* outcomeWord(RunOutcome outcome) { return kRunOutcomes[std::size_t(outcome)]; }
const char* outcomeWord(StepOutcome outcome) { return kStepOutcomes[std::size_t(outcome)]; }
const char* reasonWord(Reason reason) { return kReasons[std::size_t(reason)]; }

std::optional<Phase> phaseNamed(std::string_view word) { return named<Phase>(word, kPhases); }
std::optional<RunOutcome> runOutcomeNamed(std::string_view word) { return named<RunOutcome>(word, kRunOutcomes); }
std::optional<StepOutcome> stepOutcomeNamed(std::string_view word) { return named<StepOutcome>(word, kStepOutcomes); }
std::optional<Reason> reasonNamed(std::string_view word) { return named<Reason>(word, kReasons); }

std::string newRunId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += std::size_t(n);
    }
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4: random
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // the RFC 4122 variant
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kDigits[bytes[i] >> 4];
        id += kDigits[bytes[i] & 0x0F];
    }
    return id;
}

bool isRunId(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string planOf(const std::vector<std::string>& stepIds) {
    constexpr uint64_t kOffset = 0xcbf29ce484222325ULL;
    constexpr uint64_t kPrime = 0x100000001b3ULL;
    uint64_t hash = kOffset;
    auto take = [&](unsigned char c) {
        hash ^= c;
        hash *= kPrime;
    };
    for (const std::string& id : stepIds) {
        for (char c : id) take(static_cast<unsigned char>(c));
        take('\n');
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[std::size_t(i)] = kDigits[hash & 0x0F];
    return text;
}

std::string planOf(const std::vector<StepRun>& steps) {
    std::vector<std::string> ids;
    ids.reserve(steps.size());
    for (const StepRun& s : steps) ids.push_back(s.id);
    return planOf(ids);
}

std::optional<std::string> runProblem(const Run& run) {
    if (!isRunId(run.runId)) return "the run has no run id";
    if (run.endedMs < run.startedMs) return "the run ends before it starts";
    if (run.toolVersion.empty()) return "the run names no tool version";
    if (run.plan.empty()) return "the run names no plan";
    if (run.record.empty()) return "the run has no record";
    struct Field {
        const char* name;
        const std::string& text;
    };
    for (const Field& f : {Field{"unit", run.unit}, Field{"station", run.station}, Field{"operator", run.operatorName},
                           Field{"firmware", run.firmware}, Field{"tool version", run.toolVersion},
                           Field{"plan", run.plan}, Field{"record", run.record}})
        if (!isCleanUtf8(f.text)) return std::string("the run's ") + f.name + " is no UTF-8 text";
    int number = 0;
    for (const StepRun& step : run.steps) {
        if (step.number <= number) return "the run's steps are not numbered in order";
        number = step.number;
        if (step.id.empty() || !isCleanUtf8(step.id)) return "step " + std::to_string(step.number) + " has no id";
        for (const ReplyFigure& reply : step.replies) {
            if (reply.query.empty() || !isCleanUtf8(reply.query))
                return "a reply of step " + std::to_string(step.number) + " names no query";
            if (reply.limitUs < 0 || (reply.latencyUs && *reply.latencyUs < 0))
                return "a reply of step " + std::to_string(step.number) + " has a negative time";
        }
    }
    return std::nullopt;
}

}  // namespace records
