// Pushing a station's pending runs to the fleet's server: the oldest first,
// a batch at a time, each batch one transaction on the server and marked as
// pushed in the station's database only once the server has committed it.
// A push that stops (the server down, slow, restarted; the deadline) loses
// nothing and, repeated, adds nothing twice: it resumes with what is still
// pending.
#ifndef ZADEVAZAD_TOOLS_RECORDS_PUSH_H
#define ZADEVAZAD_TOOLS_RECORDS_PUSH_H

#include "tools/records/postgres_database.h"
#include "tools/records/station_store.h"

#include <cstddef>
#include <string>

namespace records {

struct PushOptions {
    ServerTimeouts timeouts;
    std::size_t batchRuns = 200;
    std::size_t batchBytes = std::size_t(8) << 20;  // of records, beyond a batch's first run
};

struct PushOutcome {
    enum class Status {
        kDone,         // nothing is pending any more
        kUnavailable,  // the server is down, did not answer in time, or the deadline came
        kFailed,       // the server or the station's database refused
    };
    Status status = Status::kDone;
    std::size_t sent = 0;     // runs the server now holds for certain, from this push
    std::size_t added = 0;    // of those, the ones new there
    std::size_t pending = 0;  // runs still waiting at the station
    std::string problem;      // one line, when not done
};

PushOutcome pushPending(StationStore& station, const std::string& address, const PushOptions& options);

// What a push did, in one line: "12 runs pushed to postgresql://...; none
// pending" or "postgresql://...: no answer within 3 s; 12 runs stay pending".
std::string describePush(const PushOutcome& outcome, const std::string& address);

}  // namespace records

#endif
