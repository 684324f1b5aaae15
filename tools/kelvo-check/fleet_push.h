// The station's pending runs sent to the fleet's server by `kelvo-records
// push`, run as a program of its own: kelvo-check then loads neither libpq
// nor the TLS it brings, and the push's every wait, the server's name
// lookup among them, ends at its bound, since the program is ended there
// whatever it is doing.  The server's address goes to it in its
// environment (KELVO_RECORDS_URL), which other local users cannot read, not
// on its command line, which they can.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_FLEET_PUSH_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_FLEET_PUSH_H

#include <chrono>
#include <string>

namespace kelvo_check {

struct PushSaid {
    bool done = false;  // nothing is pending any more
    std::string line;   // what the push did or why it did not, in one line
};

// Pushes the pending runs of the station's records at `database` to
// `server` within `limit`; ended within a tenth of a second of a signal
// that asks the check to end.
PushSaid pushStationRuns(const std::string& database, const std::string& server, std::chrono::seconds limit);

}  // namespace kelvo_check

#endif
