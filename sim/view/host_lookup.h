// The addresses to listen on for a host name, found in a way that the view's
// end need not wait for.  getaddrinfo() cannot be interrupted, and with a
// name server that does not answer it takes many seconds; so it runs on a
// detached thread of its own, and whoever waits for it can be let go.  An
// abandoned lookup's thread ends by itself when the resolver returns.
#ifndef ZADEVAZAD_SIM_VIEW_HOST_LOOKUP_H
#define ZADEVAZAD_SIM_VIEW_HOST_LOOKUP_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::view {

class HostLookup {
public:
    HostLookup();
    ~HostLookup();  // abandons a lookup still under way
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // The numeric addresses of `host`, in the resolver's order of preference.
    // Empty when it does not resolve (*error says why) or when abandon() was
    // called, before or during the wait (*error left empty).  Once only.
    std::optional<std::vector<std::string>> resolve(const std::string& host, std::string* error);
    // Gives a lookup under way `grace` to finish, then lets resolve() return
    // at once, from any thread.
    void abandon(std::chrono::milliseconds grace = {});

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace sim::view

#endif
