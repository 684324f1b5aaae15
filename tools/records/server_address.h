// A fleet server's address as the user gives it: a libpq URI
// (postgresql://user@host:port/db?...) or key=value connection string.
// Its password is never shown: every message names the server through
// shownAddress(), and anything a server or libpq says passes through
// withoutSecret() first.  The secret is best not in the address at all
// (a command line is visible to every local user): ~/.pgpass, PGPASSFILE
// or PGPASSWORD are libpq's own places for it.
#ifndef ZADEVAZAD_TOOLS_RECORDS_SERVER_ADDRESS_H
#define ZADEVAZAD_TOOLS_RECORDS_SERVER_ADDRESS_H

#include "tools/records/fleet_address.h"

#include <string>
#include <string_view>

namespace records {

// `address` with its password (in the user part or a password= parameter)
// replaced by "***", and control bytes made visible.
std::string shownAddress(std::string_view address);

// `message` with every appearance of the address's password replaced by
// "***", control bytes made visible, on one line.
std::string withoutSecret(std::string_view message, std::string_view address);

}  // namespace records

#endif
