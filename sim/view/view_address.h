// Where the live view listens: "[HOST:]PORT", the host defaulting to the
// loopback address so that nothing is exposed beyond this machine unless asked.
#ifndef ZADEVAZAD_SIM_VIEW_VIEW_ADDRESS_H
#define ZADEVAZAD_SIM_VIEW_VIEW_ADDRESS_H

#include <optional>
#include <string>
#include <string_view>

namespace sim::view {

inline constexpr std::string_view kDefaultViewHost = "127.0.0.1";

struct ViewAddress {
    std::string host{kDefaultViewHost};
    int port = 0;  // 0: any free port
};

// "PORT", "HOST:PORT" or "[IPv6]:PORT".  Empty with *error set when malformed.
std::optional<ViewAddress> parseViewAddress(std::string_view text, std::string* error);

// Who can open a view that listens on the numeric address `bound`: this
// machine only (loopback), other machines on that address's network, or
// other machines on every network this one is on (a wildcard address).
enum class ViewReach { kThisMachine, kOtherMachines, kEveryNetwork };
ViewReach reachOf(std::string_view bound);

// HOST:PORT, with an IPv6 address in brackets; and the view's URL there.
std::string hostAndPort(const std::string& host, int port);
std::string viewUrl(const std::string& host, int port, std::string_view path = "/");

// Where a view asked to listen on `host` is, as the line on standard error
// says it: its URL, and for a view that other machines can reach (it is
// bound to `bound`, a numeric address) plainly that, with the address it
// listens on when `host` is a name, or for a wildcard the URL to open on
// this machine.  Both URLs lead to `path`.
std::string describeViewPlace(const std::string& host, const std::string& bound, int port,
                              std::string_view path = "/");

}  // namespace sim::view

#endif
