#include "base/name_lookup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/event_fd.h"
#include "base/start_thread.h"

namespace sim {

NameLookup::~NameLookup() {
    if (list) freeaddrinfo(list);
    if (doneFd >= 0) ::close(doneFd);
}

addrinfo streamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

std::shared_ptr<NameLookup> startNameLookup(const std::string& host, const std::string& port, int flags,
                                            std::string* why) {
    auto lookup = std::make_shared<NameLookup>();
    lookup->host = host;
    lookup->port = port;
    lookup->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->doneFd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    try {
        startThread("name lookup", [lookup, flags] {
            const addrinfo hints = streamHints(flags);
            addrinfo* list = nullptr;
            const int rc = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &list);
            const int error = errno;
            {
                std::lock_guard lock(lookup->mu);
                lookup->rc = rc;
                lookup->error = error;
                lookup->list = list;
            }
            signalEventFd(lookup->doneFd);
        }).detach();
    } catch (const std::exception& e) {
        *why = e.what();
        return nullptr;
    }
    return lookup;
}

}  // namespace sim
