/*
 * Queues messages and writes them to a descriptor from a thread of its own, so that say() does not
 * wait for a slow reader. say() appends under mu_ and wakes write(), which takes a batch, writes
 * it with mu_ released and then books what got through; once() filters by key in front of say().
 * finish() queues the repeat counts, drains, stops the writer and reports the losses; after it,
 * say() writes on the caller's thread. The free functions format their text for one sink shared by
 * the process.
 */
#include "base/notice_sink.h"

#include <atomic>

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdarg>
#include <exception>
#include <vector>

#include "base/event_fd.h"
#include "base/non_blocking_sink.h"
#include "base/printf_text.h"
#include "base/start_thread.h"

namespace sim {
namespace {

// What the writer takes from the queue for one write.
constexpr std::size_t kBatchBytes = 16 * 1024;
// The writer's last batch ends at once on the stop; this covers its way
// back to the lock.
constexpr std::chrono::milliseconds kWriterReturn{50};

// A repeated message's line at the end: the first one, and how many more.
std::string withCount(std::string text, std::size_t more) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The count leaves out the first message: three calls of once() with "disk full\n" end as
    // "disk full (and 2 more times)\n".
    return text + " (and " + std::to_string(more) + (more == 1 ? " more time)\n" : " more times)\n");
}

}  // namespace

NoticeSink::NoticeSink(int fd) : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

NoticeSink::~NoticeSink() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    // Two wakes, as the writer may be in either of two sleeps: on work_ for a message, or in
    // poll() for room. What is still queued is not written; that takes a finish() before.
    work_.notify_all();
    signalEventFd(wakeFd_);
    if (writer_.joinable()) writer_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// With mu_ held.  A writer that cannot be had drops what it would write.
bool NoticeSink::startWriter(std::unique_lock<std::mutex>&) {
    if (writer_.joinable()) return true;
    if (writerFailed_ || wakeFd_ < 0) return false;
    try {
        writer_ = startThread("notices", [this] { write(); });
        return true;
    } catch (const std::exception&) {
        // Remembered, so that later messages are dropped without trying for a thread each time.
        writerFailed_ = true;
        return false;
    }
}

void NoticeSink::say(std::string text) {
    if (text.empty()) return;
    std::unique_lock lock(mu_);
    if (finished_) {
        lock.unlock();
        sayNow(text);
        return;
    }
    // queuedBytes_ still includes the batch in the writer's hands, so the bound covers both. The
    // writer is started by the first message that fits.
    if (queuedBytes_ + text.size() > kQueueBound || !startWriter(lock)) {
        ++dropped_;
        return;
    }
    queuedBytes_ += text.size();
    queue_.push_back(std::move(text));
    lock.unlock();
    work_.notify_one();
}

bool NoticeSink::once(const std::string& key, std::string text) {
    {
        std::lock_guard lock(mu_);
        // The key counts as said even if say() then drops the text; the lock ends before say(),
        // which takes mu_ itself.
        auto [repeat, first] = repeats_.try_emplace(key);
        if (!first) {
            ++repeat->second.more;
            return false;
        }
        repeat->second.text = text;
    }
    say(std::move(text));
    return true;
}

void NoticeSink::write() {
    std::unique_lock lock(mu_);
    for (;;) {
        work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (stopping_) return;
        std::string batch;
        std::vector<std::size_t> ends;  // where each message of the batch ends
        // The first message goes in whatever its size, or a long one would block the queue. After
        // that the limit of 16384 holds: of 10000, 6000 and 1000 bytes, the first two go (16000)
        // and the third waits.
        while (!queue_.empty() && (batch.empty() || batch.size() + queue_.front().size() <= kBatchBytes)) {
            batch += queue_.front();
            ends.push_back(batch.size());
            queue_.pop_front();
        }
        // Set before mu_ is released: the queue may be empty now, and drain() must not take that
        // for done.
        inWriter_ = ends.size();
        lock.unlock();
        // Looked at anew each time: standard error may have been put
        // elsewhere meanwhile.
        const NonBlockingSink out(fd_);
        const int stop[1] = {wakeFd_};
        const NonBlockingSink::Result result = out.write(batch, stop);
        lock.lock();
        // A message cut short counts as lost: with ends at 10, 25 and 40 and 30 bytes written, two
        // are whole and one is dropped.
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= result.written) ++whole;
        dropped_ += ends.size() - whole;
        if (result.written > 0) lastEndedLine_ = batch[result.written - 1] == '\n';
        queuedBytes_ -= batch.size();
        inWriter_ = 0;
        written_.notify_all();
    }
}

bool NoticeSink::drain(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return written_.wait_until(lock, deadline, [this] { return queue_.empty() && inWriter_ == 0; });
}

void NoticeSink::finish(const char* program, Clock::time_point deadline) {
    {
        std::lock_guard lock(mu_);
        if (finished_) return;
    }
    std::vector<std::string> counts;
    {
        std::lock_guard lock(mu_);
        for (const auto& [key, repeat] : repeats_)
            if (repeat.more > 0) counts.push_back(withCount(repeat.text, repeat.more));
    }
    // Queued before finished_ is set, so the counts follow the earlier messages through the
    // writer.
    for (std::string& line : counts) say(std::move(line));
    drain(deadline);

    std::size_t lost;
    bool endedLine;
    {
        std::unique_lock lock(mu_);
        // Both flags change in one hold of mu_, so no say() can queue a message after the writer
        // was told to stop.
        stopping_ = true;
        finished_ = true;
        lock.unlock();
        work_.notify_all();
        signalEventFd(wakeFd_);
        lock.lock();
        // A join has no time limit, so this bounded wait decides whether joining is possible.
        const bool returned = written_.wait_until(lock, deadline + kWriterReturn, [this] { return inWriter_ == 0; });
        // Dropped earlier, never taken up, and still in a stuck write: 2, 3 and 1 make 6.
        lost = dropped_ + queue_.size() + inWriter_;
        dropped_ = lost;
        queue_.clear();
        endedLine = lastEndedLine_;
        lock.unlock();
        if (returned && writer_.joinable()) writer_.join();
        else if (writer_.joinable()) writer_.detach();  // stuck in a write; the process ends around it
    }
    if (lost == 0) return;
    sayNow(std::string(endedLine ? "" : "\n") + program + ": " + std::to_string(lost) +
           (lost == 1 ? " message" : " messages") + " could not be written to standard error\n");
}

// On the caller's thread, which may take SIGPIPE: a pipe without a reader
// refuses the text, and the signal that comes with the refusal is taken
// back rather than ending the program.
void NoticeSink::sayNow(const std::string& text) {
    sigset_t pipe, saved;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    sigset_t pending;
    // A SIGPIPE that was pending already is not this write's, and must stay for whoever it was
    // meant for.
    const bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    const NonBlockingSink out(fd_);
    (void)out.write(text, {}, Clock::now());
    if (!pendingBefore) {
        // A zero timeout only collects what is pending; it must happen before the old mask
        // returns, which would deliver the signal.
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

std::size_t NoticeSink::dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

namespace {
// Not owned: an adopted sink has to outlive every later notice.
std::atomic<NoticeSink*> adopted{nullptr};
}  // namespace

void useNoticesOf(NoticeSink& programs) { adopted.store(&programs, std::memory_order_release); }

NoticeSink& notices() {
    if (NoticeSink* const theirs = adopted.load(std::memory_order_acquire)) return *theirs;
    // Never deleted, so that static destructors can still give notices.
    static NoticeSink* const sink = new NoticeSink(STDERR_FILENO);
    return *sink;
}

void notice(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vprintfText(fmt, args);
    va_end(args);
    notices().say(std::move(text));
}

bool noticeOnce(const std::string& key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vprintfText(fmt, args);
    va_end(args);
    return notices().once(key, std::move(text));
}

void lastNotice(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vprintfText(fmt, args);
    va_end(args);
    notices().say(std::move(text));
    // Waits for the whole queue, not just this text, and gives up after kEndBound.
    notices().drain(NoticeSink::Clock::now() + NoticeSink::kEndBound);
}

NoticesAtEnd::~NoticesAtEnd() { notices().finish(program_, NoticeSink::Clock::now() + NoticeSink::kEndBound); }

}  // namespace sim
