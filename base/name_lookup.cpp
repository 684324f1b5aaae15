/*
 * Runs getaddrinfo() on a detached thread and turns its end into a descriptor that can be polled.
 * start() shares an Answer between the object and that thread; the thread stores its result under
 * the Answer's own mutex and then signals doneFd, on which wait() and callOff() sleep. The readers
 * take a reference of their own through current(), so that a forget() or a new start() elsewhere
 * does not free the Answer under them. A call-off is final: neither calledOff_ nor its descriptor
 * is reset.
 */
#include "base/name_lookup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "base/event_fd.h"
#include "base/start_thread.h"

namespace sim {

// What a lookup's thread answers into.  The thread holds it too, so that a
// lookup given up on still has somewhere to put its answer.
struct NameLookup::Answer {
    std::string host, port;
    int doneFd = -1;
    mutable std::mutex mu;
    // Under mu, once doneFd is readable.
    int rc = 0;     // getaddrinfo()'s
    int error = 0;  // errno, for EAI_SYSTEM
    addrinfo* list = nullptr;

    ~Answer() {
        if (list) freeaddrinfo(list);
        if (doneFd >= 0) ::close(doneFd);
    }
};

NameLookup::NameLookup() : calledOffFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

NameLookup::~NameLookup() {
    if (calledOffFd_ >= 0) ::close(calledOffFd_);
}

bool NameLookup::start(const std::string& host, const std::string& port, int flags, std::string* why) {
    auto answer = std::make_shared<Answer>();
    answer->host = host;
    answer->port = port;
    answer->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (answer->doneFd < 0 || calledOffFd_ < 0) {
        *why = std::strerror(errno);
        return false;
    }
    {
        std::lock_guard lock(mu_);
        answer_.reset();
        if (calledOff_) return true;
    }
    try {
        // The thread captures the Answer and not the object, so a NameLookup may be destroyed
        // while getaddrinfo() still runs.
        startThread("name lookup", [answer, flags] {
            const addrinfo hints = streamHints(flags);
            addrinfo* list = nullptr;
            const int rc = getaddrinfo(answer->host.c_str(), answer->port.c_str(), &hints, &list);
            // Kept before the lock or the signal below can change errno, which is per thread and
            // so out of failure()'s reach.
            const int error = errno;
            {
                std::lock_guard lock(answer->mu);
                answer->rc = rc;
                answer->error = error;
                answer->list = list;
            }
            signalEventFd(answer->doneFd);
        }).detach();
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
    {
        // Published only now that the thread exists: a start that failed leaves no Answer that
        // nobody would ever fill.
        std::lock_guard lock(mu_);
        answer_ = std::move(answer);
    }
    started_.notify_all();
    return true;
}

std::shared_ptr<NameLookup::Answer> NameLookup::current() const {
    std::lock_guard lock(mu_);
    return answer_;
}

bool NameLookup::started() const { return current() != nullptr; }

int NameLookup::doneFd() const {
    const auto answer = current();
    return answer ? answer->doneFd : -1;
}

Waited NameLookup::wait(std::initializer_list<int> stops, WaitClock::time_point deadline) {
    const auto answer = current();
    // Nothing started: only the call-off, a stop or the deadline can come.
    const int done = answer ? answer->doneFd : -1;
    // Room for three stops beside the call-off; a fourth would not be watched.
    int all[4] = {calledOffFd_, -1, -1, -1};
    std::size_t n = 1;
    for (const int stop : stops) {
        if (n < std::size(all)) all[n++] = stop;
    }
    const Waited waited = waitFor(done, POLLIN, std::span<const int>(all, n), deadline);
    // kStopped does not tell whose descriptor fired. A look at the caller's stops that does not
    // wait settles it: if none has fired, it was the call-off.
    if (waited != Waited::kStopped || sleepUnlessStopped(stops, WaitClock::now())) return waited;
    // Called off: an answer that came in the grace still counts.
    return done >= 0 && waitReadable(done, {}, WaitClock::now()) == Waited::kReady
               ? Waited::kReady
               : Waited::kStopped;
}

void NameLookup::callOff(std::chrono::milliseconds grace) {
    // One end for both waits: with a grace of 200 ms and a start() after 150, the answer has 50
    // left.
    const auto until = WaitClock::now() + grace;
    std::shared_ptr<Answer> answer;
    {
        std::unique_lock lock(mu_);
        started_.wait_until(lock, until, [this] { return answer_ != nullptr || calledOff_; });
        answer = answer_;
        calledOff_ = true;
    }
    if (answer) (void)waitReadable(answer->doneFd, {}, until);
    signalEventFd(calledOffFd_);
}

int NameLookup::result() const {
    const auto answer = current();
    if (!answer) return EAI_AGAIN;
    std::lock_guard lock(answer->mu);
    return answer->rc;
}

std::string NameLookup::failure() const {
    const auto answer = current();
    if (!answer) return gai_strerror(EAI_AGAIN);
    std::lock_guard lock(answer->mu);
    if (answer->rc == 0) return {};
    return answer->rc == EAI_SYSTEM ? std::strerror(answer->error) : gai_strerror(answer->rc);
}

// The list lives in the Answer: unless it is taken, the pointer must not be used after forget() or
// the next start().
const addrinfo* NameLookup::addresses() const {
    const auto answer = current();
    if (!answer) return nullptr;
    std::lock_guard lock(answer->mu);
    return answer->list;
}

addrinfo* NameLookup::takeAddresses() {
    const auto answer = current();
    if (!answer) return nullptr;
    std::lock_guard lock(answer->mu);
    // Leaves null behind, so that ~Answer does not free the list a second time.
    return std::exchange(answer->list, nullptr);
}

void NameLookup::forget() {
    std::lock_guard lock(mu_);
    answer_.reset();
}

addrinfo streamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo() would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

std::vector<std::string> numericAddresses(const addrinfo* list) {
    std::vector<std::string> addresses;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        char numeric[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (std::find(addresses.begin(), addresses.end(), numeric) == addresses.end()) addresses.emplace_back(numeric);
    }
    return addresses;
}

}  // namespace sim
