/*
 * Builds the record of a run as one line of JSON. jsonRecord() writes the run's own fields, counts
 * the panels by verdict and calls panelOf() for each; that calls stepOf() for each step, and
 * stepOf() calls replyOf() for each reply. Free text goes through text() or textOrNull(), which
 * make it valid UTF-8, while the bytes sent and received are also given exactly, as hex. The
 * outcomes are only read, so they must be complete before the call.
 */
#include "tools/kelvo-check/record.h"

#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-check/utf8_text.h"
#include "tools/kelvo-check/verdict.h"
#include "zad_version.h"

#include <nlohmann/json.hpp>

namespace kelvo_check {
namespace {

// Members in the order written, as people read the record.
using Json = nlohmann::ordered_json;

// The cast drops the fraction: 1999 microseconds is 1 here and 1999 in usOf().
int64_t msOf(Nanos t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); }
int64_t usOf(Nanos t) { return std::chrono::duration_cast<std::chrono::microseconds>(t).count(); }

Json text(std::string_view s) { return validUtf8(s); }
// An empty string stands for an absent value, which the record gives as null.
Json textOrNull(std::string_view s) { return s.empty() ? Json(nullptr) : text(s); }

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // char may be signed: without the cast a byte such as 0xE9 would be negative and index
        // outside the table. With it, 0xE9 gives "e", then "9".
        hex += kDigits[uint8_t(c) >> 4];
        hex += kDigits[uint8_t(c) & 0xF];
    }
    return hex;
}

Json textArray(const std::vector<std::string>& lines) {
    // Started as an array, so that an empty list is written as [] and not as null.
    Json a = Json::array();
    for (const std::string& line : lines) a.push_back(text(line));
    return a;
}

Json replyOf(const ReplyCheck& c) {
    Json j;
    j["query"] = text(c.query);
    j["expected"] = text(c.expected);
    j["compared"] = text(c.compared);
    if (c.came) {
        j["got"] = {{"hex", hexOf(c.actualBytes)}, {"decoded", text(c.actual)}};
        j["latency_ms"] = msOf(c.latency);
        j["latency_us"] = usOf(c.latency);
    } else {
        // When nothing came, judgeReply() sets the latency to the time waited; that is no reply's
        // latency, so both members are null.
        j["got"] = nullptr;
        j["latency_ms"] = nullptr;
        j["latency_us"] = nullptr;
    }
    j["limit_ms"] = msOf(c.limit);
    j["outcome"] = c.reason == Reason::kNone ? "pass" : "fail";
    j["reason"] = textOrNull(reasonWord(c.reason));
    return j;
}

Json stepOf(const CheckOutcome& o, std::size_t i) {
    const Step& step = o.steps[i];
    const StepResult& r = o.results[i];
    // An interrupted step does not count as run: the step's bytes are given only for one that
    // passed or failed, while the decoded commands come from the result as they are.
    const bool ran = r.status == StepStatus::kPassed || r.status == StepStatus::kFailed;
    Json j;
    j["id"] = text(step.id);
    j["number"] = step.number;
    j["group"] = text(groupId(step.group));
    j["name"] = text(step.name);
    j["outcome"] = outcomeWord(r.status);
    j["reason"] = textOrNull(reasonWord(r.reason));
    j["note"] = textOrNull(r.note);
    j["duration_ms"] = msOf(r.duration);
    j["commands"] = {{"hex", ran ? hexOf(step.bytes) : std::string()}, {"decoded", textArray(r.commands)}};
    Json replies = Json::array();
    for (const ReplyCheck& c : r.replies) replies.push_back(replyOf(c));
    j["replies"] = std::move(replies);
    j["problems"] = textArray(r.problems);
    j["picture"] = {{"confirmation", textOrNull(confirmationWord(r.confirmation))},
                    {"note", textOrNull(r.confirmationNote)}};
    return j;
}

Json stepCounts(const CheckOutcome& o) {
    Json reasons;
    // Each of these is written even at zero, so every panel's counts have the same members.
    for (Reason reason : {Reason::kLate, Reason::kWrong, Reason::kMissing, Reason::kMalformed, Reason::kDiffers,
                          Reason::kLine})
        reasons[reasonWord(reason)] = o.countReason(reason);
    // "steps" counts the results, which may be fewer than the steps, and an interrupted step goes
    // under "not-run".
    return {{"steps", o.results.size()},
            {"pass", o.count(StepStatus::kPassed)},
            {"fail", o.count(StepStatus::kFailed)},
            {"not-run", o.count(StepStatus::kNotRun) + o.count(StepStatus::kInterrupted)},
            {"skipped", o.count(StepStatus::kSkipped)},
            {"reasons", std::move(reasons)}};
}

Json panelOf(const CheckOutcome& o) {
    Json j;
    j["run_id"] = textOrNull(o.runId);
    j["unit"] = textOrNull(o.unit);
    j["port"] = text(o.port);
    j["line"] = {{"baud", o.baud}, {"settings", text(o.line)}};
    j["started"] = isoTimeUtc(o.startedAt);
    j["ended"] = isoTimeUtc(o.endedAt);
    // Measured on the run's own clock, as the terminal and the report say
    // it: the wall clock may be set back during a run.
    j["duration_ms"] = msOf(o.elapsed);
    j["outcome"] = outcomeWord(verdictOf(o));
    j["error"] = textOrNull(o.error);
    j["aborted"] = textOrNull(o.aborted);
    j["signal"] = o.signal;
    j["summary"] = text(stepsLine(o) + "; " + repliesAndPicturesLine(o));
    j["counts"] = stepCounts(o);
    j["pictures"] = {{"asked", o.confirming},
                     {"confirmed", o.countConfirmation(Confirmation::kConfirmed)},
                     {"differing", o.countConfirmation(Confirmation::kDiffers)},
                     {"owed", o.countConfirmation(Confirmation::kOwed)}};
    Json steps = Json::array();
    // stepOf() reads both vectors at one index, so the shorter of them ends the loop.
    for (std::size_t i = 0; i < o.results.size() && i < o.steps.size(); ++i) steps.push_back(stepOf(o, i));
    j["steps"] = std::move(steps);
    return j;
}

}  // namespace

std::string jsonRecord(const RunOutcome& run) {
    const std::vector<const CheckOutcome*> panels = run.all();
    // Indexed by the number of a Verdict, so those numbers must stay within 0 to 4.
    std::size_t byVerdict[5] = {};
    std::string aborted;
    for (const CheckOutcome* o : panels) {
        ++byVerdict[std::size_t(verdictOf(*o))];
        // The run takes the reason of the first panel in the list that has one.
        if (aborted.empty()) aborted = o->aborted;
    }
    const auto verdicts = [&byVerdict](Verdict v) { return byVerdict[std::size_t(v)]; };
    Json j;
    j["schema_version"] = kRecordSchemaVersion;
    j["tool"] = "kelvo-check";
    j["version"] = ZAD_VERSION;
    j["station"] = textOrNull(run.station);
    j["operator"] = textOrNull(run.operatorName);
    j["phase"] = records::phaseWord(run.phase);
    j["started"] = isoTimeUtc(run.startedAt);
    j["ended"] = isoTimeUtc(run.endedAt);
    j["duration_ms"] = msOf(run.elapsed);
    j["outcome"] = outcomeWord(verdictOf(run));
    j["aborted"] = textOrNull(aborted);
    j["signal"] = run.signal;
    j["limits"] = {{"reply_ms", msOf(run.replyLimit)}, {"erase_ms", msOf(run.eraseLimit)}};
    j["summary"] = text(panelsLine(panels));
    // An interrupted panel counts as aborted, and one that could not run counts as an error, apart
    // from those that failed.
    j["counts"] = {{"panels", panels.size()},
                   {"pass", verdicts(Verdict::kPassed)},
                   {"fail", verdicts(Verdict::kFailed)},
                   {"error", verdicts(Verdict::kCouldNotRun)},
                   {"aborted", verdicts(Verdict::kAborted) + verdicts(Verdict::kInterrupted)}};
    Json all = Json::array();
    for (const CheckOutcome* o : panels) all.push_back(panelOf(*o));
    j["panels"] = std::move(all);
    // One line: a run of many panels stays small.  Every string was made
    // valid UTF-8 above; the handler only backs that.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kelvo_check
