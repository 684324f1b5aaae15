// The one name lookup of the project, for a connection (a TCP peer, a
// remote port) and for a place to listen (the live view) alike.
//
// getaddrinfo() can be neither bounded nor interrupted, and with a name
// server that does not answer it takes many seconds; so it runs on a
// detached thread of its own ("name lookup"), and whoever needs the answer
// can give up on it: at its own stop or deadline (wait(), or doneFd() in a
// wait of its own beside other descriptors), or because another thread
// calls it off (callOff()).  A lookup given up on finishes unobserved and
// frees its answer with the last reference; it holds nothing that anyone
// else shares.
#ifndef ZADEVAZAD_BASE_NAME_LOOKUP_H
#define ZADEVAZAD_BASE_NAME_LOOKUP_H

#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/wait.h"

namespace sim {

class NameLookup {
public:
    NameLookup();
    ~NameLookup();  // a lookup under way is left to finish on its own
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Starts looking `host` and `port` (a numeric port) up for a stream
    // socket, with `flags` added to the hints (streamHints).  An earlier
    // lookup is forgotten.  Once called off, nothing is started (and wait()
    // says so).  False, with *why saying why, when the lookup cannot be
    // started.
    bool start(const std::string& host, const std::string& port, int flags, std::string* why);
    // Since start(), until forget().
    bool started() const;
    // Readable once the answer is in; -1 when nothing was started.
    int doneFd() const;

    // Waits for the answer until `deadline` or one of `stops` (which wins over
    // the answer): kReady once it is in, kStopped also once the lookup is
    // called off (or was, before) without an answer.
    Waited wait(std::initializer_list<int> stops, WaitClock::time_point deadline);
    // Any thread: gives a lookup that is under way, or started within it,
    // `grace` to be answered, then ends every wait() at once, from now on.
    void callOff(std::chrono::milliseconds grace = {});

    // Once the answer is in.  getaddrinfo()'s result (0: found), and why the
    // name was not found, in words ("" when it was).
    int result() const;
    std::string failure() const;
    // The addresses found; the lookup keeps them, unless they are taken
    // (then the caller frees them with freeaddrinfo()).
    const addrinfo* addresses() const;
    addrinfo* takeAddresses();
    // The next start() looks again.
    void forget();

private:
    struct Answer;
    std::shared_ptr<Answer> current() const;

    mutable std::mutex mu_;
    std::condition_variable started_;  // a start(), for callOff()'s grace
    std::shared_ptr<Answer> answer_;   // under mu_
    bool calledOff_ = false;           // under mu_
    int calledOffFd_ = -1;             // readable once called off
};

// The hints of a stream connection to a numeric port, with `flags` added.
addrinfo streamHints(int flags);

// The numeric forms of `list`'s addresses, in its order, each once.
std::vector<std::string> numericAddresses(const addrinfo* list);

}  // namespace sim

#endif
