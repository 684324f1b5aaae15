/*
 * Moves a station's pending runs to the fleet's server batch by batch and puts the outcome into
 * one line of text. A batch is committed on the server before the station marks it as pushed, so
 * an interruption between the two leads to a repeated send, not a lost run. Totals gather in one
 * PushOutcome, which keeps the batches already sent when a later one fails.
 */
#include "tools/records/push.h"

#include "tools/records/fleet_store.h"
#include "tools/records/server_address.h"

#include <chrono>

namespace records {
namespace {

// Wall-clock time, since it is stored with the runs; the deadline uses the steady clock, which has
// no meaning outside this boot.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string runs(std::size_t n) { return n == 1 ? "1 run" : std::to_string(n) + " runs"; }

}  // namespace

PushOutcome pushPending(StationStore& station, const std::string& address, const PushOptions& options) {
    PushOutcome out;
    // Counts again, so the outcome shows what is still pending after the batches that did go
    // through. An error from that count is ignored in favour of the one in why.
    auto stop = [&](PushOutcome::Status status, const std::string& why) {
        out.status = status;
        out.problem = why;
        std::string ignored;
        station.pendingCount(&out.pending, &ignored);
        return out;
    };
    std::string error;
    if (!station.pendingCount(&out.pending, &error)) return stop(PushOutcome::Status::kFailed, error);
    // With nothing to send, the server is not contacted, so a station that is offline does not get
    // an error here.
    if (out.pending == 0) return out;
    auto server = PostgresDatabase::connect(address, options.timeouts, &error);
    if (!server) return stop(PushOutcome::Status::kUnavailable, error);
    // A dropped connection means the server was unavailable; an error on a live one means it
    // refused the work.
    auto serverProblem = [&](const std::string& why) {
        return stop(server->lost() ? PushOutcome::Status::kUnavailable : PushOutcome::Status::kFailed, why);
    };
    if (!checkFleetTables(*server, &error)) return serverProblem(error);
    std::vector<StoredRun> batch;
    // The loop ends because markPushed() takes the batch out of what pending() returns next.
    for (;;) {
        // Checked between batches too, so that no new one is read from the station once the time
        // is up.
        if (options.timeouts.deadline && Clock::now() >= *options.timeouts.deadline)
            return stop(PushOutcome::Status::kUnavailable, server->name() + ": the push's time is up");
        if (!station.pending(options.batchRuns, options.batchBytes, &batch, &error))
            return stop(PushOutcome::Status::kFailed, error);
        if (batch.empty()) break;
        std::size_t added = 0;
        if (!sendRuns(*server, batch, &added, &error)) return serverProblem(error);
        std::vector<std::string> ids;
        ids.reserve(batch.size());
        for (const StoredRun& s : batch) ids.push_back(s.run.runId);
        // Counted before marking, as the server has committed these runs even if the station then
        // fails to note it.
        out.sent += batch.size();
        out.added += added;
        // Should this fail, the runs are pushed again later, and the server
        // keeps one copy.
        if (!station.markPushed(ids, nowMs(), &error)) return stop(PushOutcome::Status::kFailed, error);
    }
    if (!station.pendingCount(&out.pending, &error)) return stop(PushOutcome::Status::kFailed, error);
    return out;
}

std::string describePush(const PushOutcome& outcome, const std::string& address) {
    const std::string pending = outcome.pending == 0 ? "none pending" : runs(outcome.pending) + " pending";
    if (outcome.status == PushOutcome::Status::kDone) {
        if (outcome.sent == 0) return "nothing to push to " + shownAddress(address) + "; " + pending;
        std::string text = runs(outcome.sent) + " pushed to " + shownAddress(address);
        // With 5 sent and 3 added this reads "5 runs pushed to ... (2 were there already)".
        if (outcome.added != outcome.sent) text += " (" + std::to_string(outcome.sent - outcome.added) + " were there already)";
        return text + "; " + pending;
    }
    std::string text = outcome.problem;
    // Earlier batches stay on the server after a failure, so they are reported beside the problem.
    if (outcome.sent) text += "; " + runs(outcome.sent) + " pushed before that";
    return text + "; " + (outcome.pending == 0 ? "none pending" : runs(outcome.pending) + " stay pending");
}

}  // namespace records
