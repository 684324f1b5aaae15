/*
 * Passes bytes between the line clock and an I/O thread through two queues guarded by mu_. A byte
 * from the UART goes from fromUart() into outgoing_, and the thread collects it with
 * takeOutgoing(); a byte toward the UART goes from deliver() into incoming_ and leaves through
 * toUart(). The eventfd wakes the thread and wake_ wakes the line clock, both after mu_ is
 * released. link_ decides whether the UART's bytes are queued or vanish. close() and stopThread()
 * share stopping_ and finishBy_, so whichever comes first sets the deadline for both.
 */
#include "sim/line/threaded_end.h"

#include "base/notice_sink.h"
#include "base/start_thread.h"
#include "base/event_fd.h"
#include "base/wait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace sim {

namespace {

// How long close() waits beyond the thread's deadline for it to return.
constexpr std::chrono::milliseconds kReturnMargin{100};

}  // namespace

ThreadedEnd::ThreadedEnd(std::string name) : name_(std::move(name)) {
    // Non-blocking, so that reading it when nothing was signalled returns at once instead of
    // hanging the thread.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot make the far end's wake-up");
}

ThreadedEnd::~ThreadedEnd() {
    stopThread();
    // Only after the join, because the thread sleeps on this descriptor until it returns.
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ThreadedEnd::startThread() {
    io_ = sim::startThread("far end", [this] {
        serve();
        // std::thread has no join with a time limit, so close() waits for this flag instead.
        threadDone();
    });
}

void ThreadedEnd::stopThread() {
    if (!io_.joinable()) return;
    {
        std::lock_guard lock(mu_);
        // A deadline that close() has set stands; the thread gets no second kFinishTime.
        if (!stopping_) finishBy_ = Clock::now() + kFinishTime;
        stopping_ = true;
    }
    signalThread();
    // Waits without a limit, unlike close().
    io_.join();
}

bool ThreadedEnd::close() {
    std::unique_lock lock(mu_);
    if (!io_.joinable()) return !lost_;
    if (!stopping_) finishBy_ = Clock::now() + kFinishTime;
    stopping_ = true;
    lock.unlock();
    signalThread();
    lock.lock();
    // A thread that has already returned satisfies the condition at once. Otherwise the wait ends
    // 100 ms after finishBy_, and lost_ stays set, so a later close() is false even if the thread
    // has ended by then.
    if (!done_.wait_until(lock, finishBy_ + kReturnMargin, [this] { return threadDone_; })) {
        lost_ = true;
        lock.unlock();
        sim::notice("%s: the far end did not finish in time; what it still held is lost\n", name_.c_str());
        return false;
    }
    return !lost_;
}

void ThreadedEnd::threadDone() {
    {
        std::lock_guard lock(mu_);
        threadDone_ = true;
    }
    done_.notify_all();
}

// ---- the line clock's side ---------------------------------------------------

bool ThreadedEnd::connected() const {
    std::lock_guard lock(mu_);
    return link_ == Link::kUp;
}

std::size_t ThreadedEnd::queuedToUart() const {
    std::lock_guard lock(mu_);
    return incoming_.size();
}

std::size_t ThreadedEnd::queuedFromUart() const {
    std::lock_guard lock(mu_);
    // Counts bytes only; settings waiting in outgoing_ are left out.
    return outgoingBytes_;
}

void ThreadedEnd::attach(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
}

void ThreadedEnd::fromUart(uint8_t byte, Nanos) {
    bool wake;
    {
        std::lock_guard lock(mu_);
        if (link_ == Link::kDown) return;
        if (outgoingBytes_ >= kFromUartBound) {
            // Said by the thread: standard error may be a pipe that is full.
            wake = !reportedDrop_ && link_ == Link::kUp;
            dropToReport_ = dropToReport_ || wake;
            // Stays set until setLink() takes the link down, while the thread clears dropToReport_
            // as soon as it picks up the report.
            reportedDrop_ = true;
        } else {
            // The thread looks at the queue after each wake-up, and takes
            // all of it, so only the first byte of a batch has to wake it.
            wake = outgoing_.empty();
            outgoing_.push_back({false, byte, {}, {}});
            ++outgoingBytes_;
        }
    }
    if (wake) signalThread();
}

std::optional<uint8_t> ThreadedEnd::toUart(Nanos) {
    bool wakeReader = false;
    uint8_t byte;
    {
        std::lock_guard lock(mu_);
        if (incoming_.empty()) return std::nullopt;
        byte = incoming_.front();
        incoming_.pop_front();
        // With a bound of 65536, the thread stops at a full queue and the byte that leaves 32768
        // behind wakes it. Clearing the flag keeps the bytes after that one from signalling again.
        if (readerWaiting_ && incoming_.size() <= kResumeReadingAt) {
            readerWaiting_ = false;
            wakeReader = true;
        }
    }
    if (wakeReader) signalThread();
    return byte;
}

uint8_t ThreadedEnd::modemLines() const {
    std::lock_guard lock(mu_);
    return link_ == Link::kUp ? modemLines_ : 0;
}

void ThreadedEnd::setLinkListener(LinkListener* listener) {
    std::lock_guard lock(listenerMu_);
    listener_ = listener;
    // Called under listenerMu_, as in tell(), so the replayed event cannot overtake a newer one.
    // Once setLinkListener(nullptr) returns, no call to the old listener is still running. A
    // listener must not call back into this method, which would deadlock.
    if (listener_ && linkState_) listener_->linkEvent(linkState_->first, linkState_->second);
}

// ---- the end's own thread ------------------------------------------------------

bool ThreadedEnd::stopRequested() const {
    std::lock_guard lock(mu_);
    return stopping_;
}

ThreadedEnd::Clock::time_point ThreadedEnd::finishBy() const {
    std::lock_guard lock(mu_);
    return finishBy_;
}

void ThreadedEnd::noteLoss(const std::string& what) {
    {
        std::lock_guard lock(mu_);
        lost_ = true;
    }
    // After mu_ is released: writing may block, and the line clock needs that mutex.
    say(what);
}

void ThreadedEnd::drainWake() {
    // Cleared before the flags are read, so a signal that comes in between leaves the descriptor
    // readable and is not missed.
    drainEventFd(wakeFd_);
    reportDrops();
}

void ThreadedEnd::reportDrops() {
    {
        std::lock_guard lock(mu_);
        if (!dropToReport_) return;
        dropToReport_ = false;
    }
    say("the other end takes nothing from the line; what the line sends is dropped");
}

void ThreadedEnd::sleepUntil(Clock::time_point until, bool anyWake) {
    for (;;) {
        if (stopRequested()) return;
        if (!sleepUnlessStopped({wakeFd_}, until)) return;
        // Without draining, the descriptor would stay readable and the loop would spin. `until` is
        // a fixed moment, so wakes do not lengthen the sleep.
        drainWake();
        if (anyWake) return;
    }
}

std::size_t ThreadedEnd::roomToUart() {
    std::lock_guard lock(mu_);
    // The min() keeps the unsigned subtraction from wrapping if the queue ever holds more than the
    // bound.
    const std::size_t room = kToUartBound - std::min(kToUartBound, incoming_.size());
    readerWaiting_ = room == 0;
    return room;
}

void ThreadedEnd::deliver(const uint8_t* bytes, std::size_t count) {
    {
        std::lock_guard lock(mu_);
        // Nothing is checked against the bound here; the caller must not pass more than
        // roomToUart() last gave.
        incoming_.insert(incoming_.end(), bytes, bytes + count);
    }
    callWake();
}

void ThreadedEnd::takeOutgoing(std::deque<Outgoing>& into, std::size_t limit) {
    std::lock_guard lock(mu_);
    std::size_t held = 0;
    // Bytes left over from an earlier call count toward the limit, settings do not.
    for (const Outgoing& op : into) held += op.isSettings ? 0 : 1;
    while (!outgoing_.empty() && held < limit) {
        Outgoing& op = outgoing_.front();
        // Settings with no byte between them collapse into the newest, even across calls: with
        // `into` holding A, S1, the queue S2, B and a limit of 2, the result is A, S2, B.
        if (op.isSettings && !into.empty() && into.back().isSettings) {
            into.back() = op;
        } else {
            into.push_back(op);
            if (!op.isSettings) {
                ++held;
                --outgoingBytes_;
            }
        }
        outgoing_.pop_front();
    }
}

void ThreadedEnd::queueSettings(const LineSettings& settings) {
    {
        std::lock_guard lock(mu_);
        if (link_ == Link::kDown) return;
        Outgoing op{true, 0, settings, Clock::now()};
        // Settings do not count toward kFromUartBound; this merging keeps them bounded, since at
        // most one can stand between two bytes.
        if (!outgoing_.empty() && outgoing_.back().isSettings) outgoing_.back() = op;
        else outgoing_.push_back(op);
    }
    signalThread();
}

void ThreadedEnd::setLink(bool up, uint8_t lines) {
    {
        std::lock_guard lock(mu_);
        link_ = up ? Link::kUp : Link::kDown;
        modemLines_ = lines;
        // Going up keeps what was held while connecting. Going down empties only this direction:
        // bytes already in incoming_ can still be read by the UART.
        if (!up) {
            outgoing_.clear();
            outgoingBytes_ = 0;
            reportedDrop_ = false;
        }
    }
    callWake();
}

void ThreadedEnd::holdUntilConnected() {
    std::lock_guard lock(mu_);
    // link_ starts as kDown, so bytes sent before this call are dropped. While connecting,
    // fromUart() queues, but connected() is false and the modem lines read 0.
    link_ = Link::kConnecting;
}

void ThreadedEnd::setModemLines(uint8_t lines) {
    bool changed;
    {
        std::lock_guard lock(mu_);
        // While the link is not up modemLines() gives 0 whatever is stored, so there is no change
        // to wake anyone for.
        changed = link_ == Link::kUp && modemLines_ != lines;
        modemLines_ = lines;
    }
    if (changed) callWake();
}

void ThreadedEnd::callWake() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        // Copied so that it can be called without mu_; a callback that calls toUart() or
        // modemLines() would otherwise deadlock.
        wake = wake_;
    }
    if (wake) wake();
}

void ThreadedEnd::signalThread() {
    signalEventFd(wakeFd_);
}

void ThreadedEnd::say(const std::string& message) {
    if (!quiet_) sim::notice("%s: %s\n", name_.c_str(), message.c_str());
}

void ThreadedEnd::report(LinkEvent event, const std::string& detail, const std::string& message) {
    say(message);
    tell(event, detail);
}

void ThreadedEnd::tell(LinkEvent event, const std::string& detail) {
    std::lock_guard lock(listenerMu_);
    // Remembered even with no listener set, for setLinkListener() to replay.
    if (event != LinkEvent::kDeviceSet) linkState_ = {event, detail};
    if (listener_) listener_->linkEvent(event, detail);
}

}  // namespace sim
