// kelvo-check's runs in the station's records (tools/records): every panel
// of a run is a run of its own there, one row each, kept in a transaction
// of its own once all panels have ended, with that panel's record (the
// run's record with that panel alone in `panels`).  The database is opened
// before anything is sent, so that records that cannot be kept end the
// check at its start; a run that cannot be kept at the end is said and
// ends the check with status 2 whatever its verdict.  Then, when asked,
// the station's pending runs go to the fleet's server within a few
// seconds, a failure said in one line and the verdict's status kept.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STATION_RECORDS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STATION_RECORDS_H

#include "tools/kelvo-check/options.h"
#include "tools/kelvo-check/step_result.h"
#include "tools/records/run.h"
#include "tools/records/station_store.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace kelvo_check {

// A new run id for every panel of `run`.
void giveRunIds(RunOutcome& run);

// The panel's answer to ?V as text (what a reply to ?V held between its
// letters and its ';', as the record has it); empty when no step got one.
std::string firmwareOf(const CheckOutcome& panel);

// The row of `run`'s panel `index`, as the records keep it.
records::Run recordsRunOf(const RunOutcome& run, std::size_t index);

// The phase as the run's first line on the terminal adds it: empty for
// prod, else what the run is ("; an engineering run, kept out of yield").
std::string phaseNote(records::Phase phase);

// How long the push to the fleet's server may take, all of it.
inline constexpr std::chrono::seconds kPushDeadline{3};
// How long keeping may wait for another process's write once a signal has
// asked the check to end: the exit stays within its second.
inline constexpr std::chrono::milliseconds kHurriedBusyTimeout{400};

class StationRecords {
public:
    // Whether `options` ask for records at all (not --db off).
    static bool wanted(const Options& options) { return options.database != records::kNoDatabase; }

    // The records that --db names, or the default place (its folders made),
    // opened to write and made when missing; null with *error saying why
    // they cannot be kept there.
    static std::unique_ptr<StationRecords> open(const Options& options, std::string* error);

    // Keeps every panel of `run`; its lines go to `out`, its problems to
    // the notices.  False when a panel's run was not kept.  After a signal
    // (`hurry`) another process's write is waited for only briefly.
    bool keep(const RunOutcome& run, bool hurry, std::FILE* out);

    // Sends the station's pending runs to `server` within kPushDeadline
    // (fleet_push.h): what was sent to `out`, a failure in one line to the
    // notices.
    void push(const std::string& server, std::FILE* out);

    const std::string& name() const { return store_->name(); }

private:
    StationRecords(std::unique_ptr<records::StationStore> store, std::string path)
        : store_(std::move(store)), path_(std::move(path)) {}

    std::unique_ptr<records::StationStore> store_;
    std::string path_;  // as it was opened
};

}  // namespace kelvo_check

#endif
