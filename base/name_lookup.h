// A name lookup that may take long (a resolver that does not answer) runs
// on a detached thread of its own, so that whoever needs the address can
// give up on it at a stop or a time limit: getaddrinfo() can be neither
// bounded nor interrupted.  The waiter polls `doneFd`, which becomes
// readable once the result is in; a lookup given up on finishes unobserved
// and frees its result with the last reference.
#ifndef ZADEVAZAD_BASE_NAME_LOOKUP_H
#define ZADEVAZAD_BASE_NAME_LOOKUP_H

#include <netdb.h>

#include <memory>
#include <mutex>
#include <string>

namespace sim {

struct NameLookup {
    std::string host, port;
    int doneFd = -1;
    std::mutex mu;
    // Under mu, once doneFd is readable.
    int rc = 0;         // getaddrinfo()'s
    int error = 0;      // errno, for EAI_SYSTEM
    addrinfo* list = nullptr;

    ~NameLookup();
};

// The hints of a stream connection to a numeric port, with `flags` added.
addrinfo streamHints(int flags);

// Starts looking up `host` and `port` (a numeric port) for a stream
// connection, with `flags` added to the hints.  Null, with *why saying why,
// when the lookup cannot be started.
std::shared_ptr<NameLookup> startNameLookup(const std::string& host, const std::string& port, int flags,
                                            std::string* why);

}  // namespace sim

#endif
