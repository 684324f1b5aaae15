// Which panel a PORT reaches, so that one panel named twice in two ways is
// refused at the start rather than checked as two (two checks on one line
// spoil each other's replies): a network port by the addresses its host
// resolves to and its port number, an IPv4 address mapped into IPv6 taken
// as the IPv4 one (tcp:localhost:P, tcp:127.0.0.1:P, tcp:127.1:P and
// tcp:[::ffff:127.0.0.1]:P are one; so are tcp: and rfc2217:// to one
// address); a device by what its path opens, whatever links lead there
// (a character device by its device number, anything else by its inode).
// A name that does not resolve, or a path that does not exist, reaches
// nothing yet and is left to the check's own opening to say so.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_PORT_IDENTITY_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_PORT_IDENTITY_H

#include "tools/kelvo-check/options.h"

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace kelvo_check {

// How long the names are looked up for, all at once.
inline constexpr std::chrono::seconds kIdentityLookupLimit{5};

// What one PORT reaches: "127.0.0.1:5000", "[::1]:5000", "char 4:64",
// "file 2049:1234"; empty for the built-in display and what reaches nothing.
using PortIdentity = std::set<std::string>;

// The identity of a numeric address (an IPv4-mapped one as IPv4).
std::string addressIdentity(const sockaddr* address);

struct SamePanel {
    std::size_t first = 0, second = 0;  // indices in options.ports
    std::string reached;                // what both reach
};

// The first two PORTs of `options` that reach one panel.  Name lookups end
// at kIdentityLookupLimit or when `stopFd` becomes readable.
std::optional<SamePanel> samePanelTwice(const Options& options, int stopFd);

}  // namespace kelvo_check

#endif
