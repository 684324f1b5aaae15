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

}  // namespace sim::view

#endif
