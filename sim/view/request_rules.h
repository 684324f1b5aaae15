// What the live view (and the camera's stream beside it) answers at all.
// It only shows the screen, so it takes reads and nothing else: GET and HEAD, no request body, and only requests
// that name the view itself in Host, so that a page on another name that
// resolves here (DNS rebinding) cannot read the screen.
#ifndef ZADEVAZAD_SIM_VIEW_REQUEST_RULES_H
#define ZADEVAZAD_SIM_VIEW_REQUEST_RULES_H

#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace sim::view {

struct Refusal {
    int status;
    std::string_view reason;  // one line of text for the answer's body
};

// True when the Host value `host` ("NAME[:PORT]" or "[IPv6][:PORT]") names
// this view: "localhost", the host it was told to listen on (`viewHost` as
// given: a name or an address), or the address the connection arrived at
// (`localAddress`, an IP literal, so that a view on a wildcard address
// answers to any address of this machine); with the port the connection
// arrived at, which may only be left out when that is 80.
bool hostNamesView(std::string_view host, std::string_view viewHost, std::string_view localAddress, int localPort);

// Why the view will not answer `request`, or nothing when it will.  Needs the
// request's head only (its local address and port filled in).
std::optional<Refusal> refusalFor(const httplib::Request& request, std::string_view viewHost);

}  // namespace sim::view

#endif
