/*
 * Turns each port of the options into a set of strings naming what it reaches and reports the
 * first two ports whose sets share one. samePanelTwice() starts the name lookups and stats the
 * device paths in one pass, waits for the lookups together, then collects their addresses and
 * compares the sets pair by pair. A port that yields nothing keeps an empty set, so it matches no
 * other.
 */
#include "tools/kelvo-check/port_identity.h"

#include "base/name_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvo_check {
namespace {

PortIdentity deviceIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // Two nodes with the same major and minor numbers are one device though their inodes differ,
    // so a character device goes by st_rdev.
    if (S_ISCHR(st.st_mode))
        return {"char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))};
    return {"file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
}

// Waits for every lookup until `deadline` or the stop; those not done by
// then reach nothing that is known.
void awaitLookups(const std::vector<std::unique_ptr<sim::NameLookup>>& lookups, sim::WaitClock::time_point deadline,
                  int stopFd) {
    for (const auto& lookup : lookups) {
        if (!lookup) continue;
        // The deadline is one point in time for the whole list, so more ports do not add up to a
        // longer wait. Lookups after this one may be done all the same; lookedUp() asks each
        // again.
        if (lookup->wait({stopFd}, deadline) != sim::Waited::kReady) return;  // the rest stay unknown
    }
}

PortIdentity lookedUp(const std::unique_ptr<sim::NameLookup>& lookup) {
    PortIdentity identity;
    // A deadline of now only asks whether the lookup is done.
    if (!lookup || lookup->wait({}, sim::WaitClock::now()) != sim::Waited::kReady || lookup->result() != 0)
        return identity;
    for (const addrinfo* a = lookup->addresses(); a; a = a->ai_next)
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
    std::vector<std::unique_ptr<sim::NameLookup>> lookups(count);
    std::vector<PortIdentity> identities(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Options one = forPort(options, i);
        std::string why;
        if (one.kind == PortKind::kTcp || one.kind == PortKind::kRfc2217) {
            auto lookup = std::make_unique<sim::NameLookup>();
            if (lookup->start(one.host, one.tcpPort, 0, &why)) lookups[i] = std::move(lookup);
        }
        else if (one.kind == PortKind::kDevice)
            identities[i] = deviceIdentity(one.port);
    }
    awaitLookups(lookups, sim::WaitClock::now() + kIdentityLookupLimit, stopFd);
    for (std::size_t i = 0; i < count; ++i)
        if (lookups[i]) identities[i] = lookedUp(lookups[i]);
    // For three ports the pairs come as 0-1, 0-2, 1-2, so the first index returned is below the
    // second.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            for (const std::string& reached : identities[i])
                if (identities[j].count(reached)) return SamePanel{i, j, reached};
    return std::nullopt;
}

}  // namespace kelvo_check
