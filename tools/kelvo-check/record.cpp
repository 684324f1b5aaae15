#include "tools/kelvo-check/record.h"

#include "tools/kelvo-check/json_writer.h"
#include "zad_version.h"

namespace kelvo_check {
namespace {

int64_t msOf(Nanos t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); }

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        hex += kDigits[uint8_t(c) >> 4];
        hex += kDigits[uint8_t(c) & 0xF];
    }
    return hex;
}

void writeReply(JsonWriter& j, const ReplyCheck& c) {
    j.beginObject();
    j.key("query").value(c.query);
    j.key("expected").value(c.expected);
    j.key("compared").value(c.compared);
    j.key("got");
    if (c.came) {
        j.beginObject().key("hex").value(hexOf(c.actualBytes)).key("decoded").value(c.actual).endObject();
        j.key("latency_ms").number(msOf(c.latency));
    } else {
        j.null();
        j.key("latency_ms").null();
    }
    j.key("limit_ms").number(msOf(c.limit));
    j.key("outcome").value(c.reason == Reason::kNone ? "pass" : "fail");
    j.key("reason").textOrNull(reasonWord(c.reason));
    j.endObject();
}

void writeStep(JsonWriter& j, const CheckOutcome& o, std::size_t i) {
    const Step& step = o.steps[i];
    const StepResult& r = o.results[i];
    j.beginObject();
    j.key("number").number(int64_t(i + 1));
    j.key("group").value(groupId(step.group));
    j.key("name").value(step.name);
    j.key("outcome").value(outcomeWord(r.status));
    j.key("reason").textOrNull(reasonWord(r.reason));
    j.key("note").textOrNull(r.note);
    j.key("duration_ms").number(msOf(r.duration));
    j.key("commands").beginObject();
    j.key("hex").value(r.status == StepStatus::kPassed || r.status == StepStatus::kFailed ? hexOf(step.bytes) : "");
    j.key("decoded").beginArray();
    for (const std::string& c : r.commands) j.value(c);
    j.endArray().endObject();
    j.key("replies").beginArray();
    for (const ReplyCheck& c : r.replies) writeReply(j, c);
    j.endArray();
    j.key("problems").beginArray();
    for (const std::string& p : r.problems) j.value(p);
    j.endArray();
    j.key("picture").beginObject();
    j.key("confirmation").textOrNull(confirmationWord(r.confirmation));
    j.key("note").textOrNull(r.confirmationNote);
    j.endObject();
    j.endObject();
}

void writeRecord(JsonWriter& j, const CheckOutcome& o) {
    j.beginObject();
    j.key("tool").value("kelvo-check");
    j.key("version").value(ZAD_VERSION);
    j.key("unit").textOrNull(o.unit);
    j.key("station").textOrNull(o.station);
    j.key("operator").textOrNull(o.operatorName);
    j.key("port").value(o.port);
    j.key("line").beginObject().key("baud").number(o.baud).key("settings").value(o.line).endObject();
    j.key("started").value(isoTimeUtc(o.startedAt));
    j.key("ended").value(isoTimeUtc(o.endedAt));
    // Measured on the run's own clock, as the terminal and the report say
    // it: the wall clock may be set back during a run.
    j.key("duration_ms").number(msOf(o.elapsed));
    j.key("outcome").value(o.outcomeWord());
    j.key("error").textOrNull(o.error);
    j.key("aborted").textOrNull(o.aborted);
    j.key("signal").number(o.signal);
    j.key("limits").beginObject().key("reply_ms").number(msOf(o.replyLimit)).key("erase_ms").number(msOf(o.eraseLimit))
        .endObject();
    j.key("summary").value(stepsLine(o) + "; " + repliesAndPicturesLine(o));
    j.key("counts").beginObject();
    j.key("steps").number(int64_t(o.results.size()));
    j.key("pass").number(int64_t(o.count(StepStatus::kPassed)));
    j.key("fail").number(int64_t(o.count(StepStatus::kFailed)));
    j.key("not-run").number(int64_t(o.count(StepStatus::kNotRun) + o.count(StepStatus::kInterrupted)));
    j.key("skipped").number(int64_t(o.count(StepStatus::kSkipped)));
    j.key("reasons").beginObject();
    for (Reason reason : {Reason::kLate, Reason::kWrong, Reason::kMissing, Reason::kMalformed, Reason::kDiffers,
                          Reason::kLine})
        j.key(reasonWord(reason)).number(int64_t(o.countReason(reason)));
    j.endObject().endObject();
    j.key("pictures").beginObject();
    j.key("asked").boolean(o.confirming);
    j.key("confirmed").number(int64_t(o.countConfirmation(Confirmation::kConfirmed)));
    j.key("differing").number(int64_t(o.countConfirmation(Confirmation::kDiffers)));
    j.key("owed").number(int64_t(o.countConfirmation(Confirmation::kOwed)));
    j.endObject();
    j.key("steps").beginArray();
    for (std::size_t i = 0; i < o.results.size() && i < o.steps.size(); ++i) writeStep(j, o, i);
    j.endArray();
    j.endObject();
}

}  // namespace

std::string jsonRecord(const CheckOutcome& outcome) {
    JsonWriter j;
    writeRecord(j, outcome);
    return j.take();
}

std::string jsonRecords(const std::vector<const CheckOutcome*>& outcomes) {
    if (outcomes.size() == 1) return jsonRecord(*outcomes.front());
    JsonWriter j;
    j.beginArray();
    for (const CheckOutcome* o : outcomes) writeRecord(j, *o);
    j.endArray();
    return j.take();
}

}  // namespace kelvo_check
