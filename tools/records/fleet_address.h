// How the fleet's server is named, for the programs that only pass its
// name on: the environment variable that names it, and whether a text is
// its URL rather than a station's file.  No libpq is needed for either
// (server_address.h has the rest).
#ifndef ZADEVAZAD_TOOLS_RECORDS_FLEET_ADDRESS_H
#define ZADEVAZAD_TOOLS_RECORDS_FLEET_ADDRESS_H

#include <string_view>

namespace records {

// The environment variable that names the fleet's server when no option does.
inline constexpr const char* kServerVariable = "KELVO_RECORDS_URL";

// Whether `text` is a server's address rather than a station database's
// path: it starts with postgresql:// or postgres://.
inline bool isServerAddress(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

}  // namespace records

#endif
