/*
 * Turns a "[HOST:]PORT" setting into an address, and a bound address back into the text that tells
 * people where the view is. describeViewPlace() builds the URL and lets reachOf() sort the bound
 * address into this machine, other machines or every network, which decides the words that follow.
 * The functions share no state, and each host with a colon is taken for IPv6 and bracketed.
 */
#include "sim/view/view_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace sim::view {

// A bare port leaves the host as ViewAddress sets it by default. `error` may be null and is
// written only on failure.
std::optional<ViewAddress> parseViewAddress(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ViewAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    ViewAddress address;
    std::string_view port = text;
    // The last colon splits, so "::1:8080" and "[::1]:8080" both give host "::1" and port 8080.
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) return fail("expected [HOST:]PORT, the host is empty in \"" + std::string(text) + "\"");
        address.host = std::string(host);
    }
    int number = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // "80x" stops short of the end, and 70000 fits an int but is out of range, so both fail. Port
    // 0 passes.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535)
        return fail("expected [HOST:]PORT with a port from 0 to 65535, got \"" + std::string(text) + "\"");
    address.port = number;
    return address;
}

ViewReach reachOf(std::string_view bound) {
    const std::string text(bound);
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return ViewReach::kEveryNetwork;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return ViewReach::kThisMachine;
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) return ViewReach::kOtherMachines;
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    } else if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) {
        return ViewReach::kOtherMachines;  // not an address: nothing is known of it
    }
    const uint32_t host = ntohl(v4.s_addr);
    if (host == INADDR_ANY) return ViewReach::kEveryNetwork;
    if ((host >> 24) == 127) return ViewReach::kThisMachine;
    return ViewReach::kOtherMachines;
}

std::string hostAndPort(const std::string& host, int port) {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

std::string viewUrl(const std::string& host, int port, std::string_view path) {
    return "http://" + hostAndPort(host, port) + std::string(path);
}

std::string describeViewPlace(const std::string& host, const std::string& bound, int port, std::string_view path) {
    const std::string url = viewUrl(host, port, path);
    switch (reachOf(bound)) {
        case ViewReach::kThisMachine:
            return url;
        case ViewReach::kOtherMachines:
            // The bound address is added only where it differs from the host already in the URL.
            return url + " (reachable from other machines" + (host == bound ? "" : ": it listens on " + bound) + ")";
        case ViewReach::kEveryNetwork:
            break;
    }
    // A wildcard address is nothing to open in a browser, so the loopback address of the same
    // family is offered: a colon in `bound` means IPv6.
    const std::string here = bound.find(':') != std::string::npos ? "::1" : "127.0.0.1";
    return url + " (reachable from other machines, on every network this one is on; on this machine open " +
           viewUrl(here, port, path) + ")";
}

}  // namespace sim::view
