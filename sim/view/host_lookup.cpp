/*
 * Turns a host name into numeric addresses on a detached thread, while resolve() waits until
 * either the result is in or abandon() gives up on it. Both sides hold the Shared state through a
 * shared_ptr, so the thread can finish and store its result after the HostLookup is gone. Nothing
 * resets done or abandoned, so an object serves one lookup.
 */
#include "sim/view/host_lookup.h"

#include "base/start_thread.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sim::view {

struct HostLookup::Shared {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;       // under mutex
    bool abandoned = false;  // under mutex
    std::vector<std::string> addresses;  // under mutex, once done
    std::string error;                   // under mutex, once done
};

namespace {

// What bind() will be given: numeric, so that it does not look the name up again.
void lookUp(const std::string& host, std::vector<std::string>& addresses, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo() would list an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), "0", &hints, &found); rc != 0) {
        error = gai_strerror(rc);
        return;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char numeric[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // A linear search keeps the resolver's order while dropping repeats.
        if (std::find(addresses.begin(), addresses.end(), numeric) == addresses.end()) addresses.emplace_back(numeric);
    }
    freeaddrinfo(found);
    if (addresses.empty()) error = "no usable address";
}

}  // namespace

HostLookup::HostLookup() : shared_(std::make_shared<Shared>()) {}

HostLookup::~HostLookup() { abandon(); }

std::optional<std::vector<std::string>> HostLookup::resolve(const std::string& host, std::string* error) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->abandoned) return std::nullopt;
    }
    // Captures the shared state and a copy of the host, never this, because the thread may outlive
    // the object. The lookup runs before the mutex is taken, so abandon() is not held up by a slow
    // resolver.
    startThread("view lookup", [shared = shared_, host] {
        std::vector<std::string> addresses;
        std::string why;
        lookUp(host, addresses, why);
        std::lock_guard lock(shared->mutex);
        shared->addresses = std::move(addresses);
        shared->error = std::move(why);
        shared->done = true;
        shared->settled.notify_all();
    }).detach();
    std::unique_lock lock(shared_->mutex);
    shared_->settled.wait(lock, [this] { return shared_->done || shared_->abandoned; });
    // A finished lookup wins over abandonment: a result that arrived within the grace is still
    // returned.
    if (!shared_->done) return std::nullopt;
    if (!shared_->error.empty()) {
        if (error) *error = shared_->error;
        return std::nullopt;
    }
    return shared_->addresses;
}

void HostLookup::abandon(std::chrono::milliseconds grace) {
    std::unique_lock lock(shared_->mutex);
    // Waiting releases the mutex, which lets the lookup thread store its result meanwhile. A grace
    // of zero just tests done and goes on.
    shared_->settled.wait_for(lock, grace, [this] { return shared_->done; });
    shared_->abandoned = true;
    shared_->settled.notify_all();
}

}  // namespace sim::view
