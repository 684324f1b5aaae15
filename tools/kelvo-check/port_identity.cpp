#include "tools/kelvo-check/port_identity.h"

#include "sim/line/name_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvo_check {
namespace {

using Clock = std::chrono::steady_clock;

PortIdentity deviceIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISCHR(st.st_mode))
        return {"char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))};
    return {"file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
}

// Waits for every lookup until `deadline` or the stop; those not done by
// then reach nothing that is known.
void awaitLookups(const std::vector<std::shared_ptr<sim::NameLookup>>& lookups, Clock::time_point deadline,
                  int stopFd) {
    for (const auto& lookup : lookups) {
        if (!lookup) continue;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p[2] = {{stopFd, POLLIN, 0}, {lookup->doneFd, POLLIN, 0}};
            const int rc = ::poll(p, 2, int(std::max<long long>(left, 0)));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0 || p[0].revents) return;  // out of time, or stopped: the rest stay unknown
            break;
        }
    }
}

PortIdentity lookedUp(const std::shared_ptr<sim::NameLookup>& lookup) {
    PortIdentity identity;
    if (!lookup) return identity;
    pollfd p{lookup->doneFd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return identity;
    std::lock_guard lock(lookup->mu);
    if (lookup->rc != 0) return identity;
    for (const addrinfo* a = lookup->list; a; a = a->ai_next)
        if (std::string id = addressIdentity(a->ai_addr); !id.empty()) identity.insert(std::move(id));
    return identity;
}

}  // namespace

std::string addressIdentity(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return {};
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (address->sa_family != AF_INET6) return {};
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const std::string port = std::to_string(ntohs(v6->sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        in_addr v4{};
        std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
        if (!::inet_ntop(AF_INET, &v4, text, sizeof text)) return {};
        return std::string(text) + ":" + port;
    }
    if (!::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return {};
    return "[" + std::string(text) + "]:" + port;
}

std::optional<SamePanel> samePanelTwice(const Options& options, int stopFd) {
    const std::size_t count = options.ports.size();
    if (count < 2) return std::nullopt;
    std::vector<std::shared_ptr<sim::NameLookup>> lookups(count);
    std::vector<PortIdentity> identities(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Options one = forPort(options, i);
        std::string why;
        if (one.kind == PortKind::kTcp || one.kind == PortKind::kRfc2217)
            lookups[i] = sim::startNameLookup(one.host, one.tcpPort, 0, &why);
        else if (one.kind == PortKind::kDevice)
            identities[i] = deviceIdentity(one.port);
    }
    awaitLookups(lookups, Clock::now() + kIdentityLookupLimit, stopFd);
    for (std::size_t i = 0; i < count; ++i)
        if (lookups[i]) identities[i] = lookedUp(lookups[i]);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            for (const std::string& reached : identities[i])
                if (identities[j].count(reached)) return SamePanel{i, j, reached};
    return std::nullopt;
}

}  // namespace kelvo_check
