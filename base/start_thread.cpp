#include "base/start_thread.h"

#include "base/notice_sink.h"

#include <pthread.h>
#include <signal.h>

#include <exception>

namespace sim {

namespace {

// The caller's mask is put back even when the start fails.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

std::thread startThread(const char* name, std::function<void()> body) {
    // A new thread inherits the mask of the thread that starts it, so it
    // never runs a moment with a signal open.
    AllSignalsBlocked blocked;
    return std::thread([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name);
        try {
            body();
        } catch (const std::exception& e) {
            lastNotice("internal error in the %s thread: %s\n", name, e.what());
            std::terminate();
        } catch (...) {
            lastNotice("internal error in the %s thread\n", name);
            std::terminate();
        }
    });
}

}  // namespace sim
