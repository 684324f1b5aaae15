/*
 * Splits the text at its last colon and checks both halves, giving either a complete address or
 * none.
 */
#include "sim/view/view_address.h"

#include <charconv>

namespace sim::view {

std::optional<ViewAddress> parseViewAddress(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ViewAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    ViewAddress address;
    std::string_view port = text;
    // The last colon, because an IPv6 host has its own: "[::1]:8080" gives host "::1" and port
    // 8080. Without a colon the whole text is the port and the default host stays.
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
    // "80x" fails on `end`, "99999" on the range; 0 passes and means any free port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535)
        return fail("expected [HOST:]PORT with a port from 0 to 65535, got \"" + std::string(text) + "\"");
    address.port = number;
    return address;
}

}  // namespace sim::view
