#include "platform/linux/key_reader.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "base/start_thread.h"
#include "base/event_fd.h"

namespace plat {
namespace {

// The keys that a typed key breaks a waiting paste off with: the first byte
// of an extended key (F10 and every other function and cursor key) and
// Ctrl+C.
bool breaksPasteOff(uint8_t key) { return key == 0x00 || key == 0xE0 || key == 0x03; }

}  // namespace

KeyReader::KeyReader(int fd, bool utf8Input, sim::NoticeSink& notices, void (*onReady)())
    : notices_(notices),
      onReady_(onReady),
      stopFd_(::eventfd(0, EFD_CLOEXEC)),
      readyFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      in_(std::make_unique<ConsoleIn>(fd, utf8Input, stopFd_)) {
    thread_ = sim::startThread("keys", [this] { run(); });
}

KeyReader::~KeyReader() {
    stop();
    ::close(stopFd_);
    ::close(readyFd_);
}

void KeyReader::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    room_.notify_all();
    sim::signalEventFd(stopFd_);
    if (thread_.joinable()) thread_.join();
}

void KeyReader::run() {
    // A read of the terminal from the background must stop the process, as
    // it did when the program read it itself; with SIGTTIN blocked, as this
    // thread has every signal, the kernel answers EIO instead, which would
    // end the input.  The stop is the whole process's and no handler runs.
    sigset_t ttin;
    sigemptyset(&ttin);
    sigaddset(&ttin, SIGTTIN);
    pthread_sigmask(SIG_UNBLOCK, &ttin, nullptr);

    for (;;) {
        const int key = in_->readKey();
        if (key == ConsoleIn::kWoken) return;  // stop()
        std::string notice;
        bool wake = false;
        {
            std::unique_lock lock(mu_);
            if (stopping_) return;
            if (key == ConsoleIn::kEnd) {
                ended_ = true;
                wake = true;
            } else if (!push(static_cast<uint8_t>(key), in_->lastKeyPasted(), lock, notice, wake)) {
                return;
            }
        }
        if (wake) {
            sim::signalEventFd(readyFd_);
            if (onReady_) onReady_();
        }
        if (!notice.empty()) notices_.say(std::move(notice));
        if (key == ConsoleIn::kEnd) return;
    }
}

bool KeyReader::push(uint8_t key, bool pasted, std::unique_lock<std::mutex>& lock, std::string& notice,
                     bool& wake) {
    if (pasted) {
        if (!inPaste_) pasteRefused_ = false;  // a new paste
        inPaste_ = true;
        secondByte_ = false;
        // Once refused, the rest of the paste stays refused although room
        // comes free meanwhile: text with a hole in it would reach the
        // display as other commands than the ones pasted.
        if (pasteRefused_ || keys_.size() >= kPasteBound) {
            if (!pasteRefused_)
                notice = "ZADEVAZAD: paste longer than " + std::to_string(kPasteBound) + " bytes: the rest of it is not sent\n";
            pasteRefused_ = true;
            return true;
        }
        wake = keys_.empty();  // the program waits only on an empty queue
        keys_.push_back(key);
        pastedUpTo_ = ++pushed_;
        return true;
    }

    inPaste_ = false;
    const bool first = !secondByte_;
    secondByte_ = first && (key == 0x00 || key == 0xE0);
    if (first && breaksPasteOff(key) && pastedUpTo_ > taken_) {
        notice = "ZADEVAZAD: paste broken off by a key: " + std::to_string(keys_.size()) + " bytes not sent\n";
        taken_ += keys_.size();
        keys_.clear();
        room_.notify_all();
    }
    room_.wait(lock, [this] { return stopping_ || keys_.size() < kPasteBound + kTypedRoom; });
    if (stopping_) return false;
    wake = keys_.empty();  // looked at after the wait for room, which lets the program empty it
    keys_.push_back(key);
    ++pushed_;
    return true;
}

int KeyReader::tryTakeKey() {
    std::lock_guard lock(mu_);
    if (!keys_.empty()) {
        const uint8_t key = keys_.front();
        keys_.pop_front();
        ++taken_;
        room_.notify_one();
        return key;
    }
    return ended_ ? ConsoleIn::kEnd : kNoKey;
}

void KeyReader::clearReady() { sim::drainEventFd(readyFd_); }

int KeyReader::takeKey(int wakeFd) {
    for (;;) {
        if (const int key = tryTakeKey(); key != kNoKey) return key;
        pollfd p[2] = {{wakeFd, POLLIN, 0}, {readyFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;  // an interrupt entry
        if (p[0].revents) return ConsoleIn::kWoken;
        clearReady();
    }
}

}  // namespace plat
