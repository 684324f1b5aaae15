/*
 * Decides from a request's head alone whether it is answered, giving either a status with a reason
 * or nothing. refusalFor() checks for a body, then the method, then the Host header, and the first
 * rule broken decides the answer. The Host value is split into name and port, and both must fit
 * the view: the port first, then the name as text or as an IP address. Nothing is kept between
 * calls.
 */
#include "sim/view/request_rules.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

namespace sim::view {
namespace {

constexpr int kDefaultHttpPort = 80;

// Ignores case, as host names do. The casts matter because std::tolower() is undefined for
// negative char values.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An IP literal as 16 bytes, IPv4 as its IPv4-mapped IPv6 form so that an
// IPv4 client of a dual-stack socket compares equal to its dotted form.
std::optional<std::array<unsigned char, 16>> ipBytes(std::string_view text) {
    // inet_pton() needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) return bytes;
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) != 1) return std::nullopt;
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(&bytes[12], &v4, sizeof v4);
    return bytes;
}

// Compares values, not spellings: "::1" equals "0:0:0:0:0:0:0:1". Text that is no IP literal
// equals nothing, not even itself.
bool sameAddress(std::string_view a, std::string_view b) {
    const auto x = ipBytes(a);
    const auto y = ipBytes(b);
    return x && y && *x == *y;
}

// The name points into the parsed text, which must outlive it; no port means that Host left it
// out.
struct HostValue {
    std::string_view name;
    std::optional<int> port;
};

// "[::1]:8080" gives the name "::1" and port 8080. Without brackets the first colon ends the name,
// so a bare "::1" has an empty name and is turned down.
std::optional<HostValue> parseHost(std::string_view host) {
    HostValue value;
    std::string_view rest;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        value.name = host.substr(1, close - 1);
        rest = host.substr(close + 1);
    } else {
        const auto colon = host.find(':');
        value.name = host.substr(0, colon);
        if (colon != std::string_view::npos) rest = host.substr(colon);
    }
    if (value.name.empty()) return std::nullopt;
    if (rest.empty()) return value;
    if (rest.front() != ':') return std::nullopt;
    const std::string_view digits = rest.substr(1);
    int port = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The digits must run to the end: "localhost:" and "localhost:80x" both fail.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    value.port = port;
    return value;
}

bool announcesBody(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding")) return true;
    // Looks at every Content-Length, since a header can be repeated. "0" and "00" announce no
    // body; an empty value or any other character counts as one.
    for (std::size_t i = 0; i < request.get_header_value_count("Content-Length"); ++i) {
        const std::string length = request.get_header_value("Content-Length", i);
        if (length.empty() || length.find_first_not_of('0') != std::string::npos) return true;
    }
    return false;
}

}  // namespace

bool hostNamesView(std::string_view host, std::string_view viewHost, std::string_view localAddress, int localPort) {
    const auto value = parseHost(host);
    // On port 8080 a bare "localhost" counts as port 80 and does not match.
    if (!value || value->port.value_or(kDefaultHttpPort) != localPort) return false;
    return sameText(value->name, "localhost") || sameText(value->name, viewHost) ||
           sameAddress(value->name, localAddress);
}

std::optional<Refusal> refusalFor(const httplib::Request& request, std::string_view viewHost) {
    // A body is refused before anything else, and before any of it is read.
    if (announcesBody(request)) return Refusal{413, "no request body is taken here"};
    if (request.method != "GET" && request.method != "HEAD")
        return Refusal{405, "only GET and HEAD are answered here"};
    // With two Host headers, the check below would see only the first.
    if (request.get_header_value_count("Host") != 1) return Refusal{400, "a request names one Host"};
    if (!hostNamesView(request.get_header_value("Host"), viewHost, request.local_addr, request.local_port))
        return Refusal{421, "only requests that name this server's own address or localhost are answered"};
    return std::nullopt;
}

}  // namespace sim::view
