// Messages for standard error that never keep a thread waiting.
//
// Standard error may be a pipe that nobody reads and that is full (a logger
// that stalls, a CI runner that drains standard output first), a FIFO, a
// terminal whose output is stopped, or closed: a plain write to it can wait
// for ever.  So a message is only put in a bounded queue, and one thread of
// the sink's own ("notices") writes the queue out without blocking: through
// a non-blocking description of its own (base/non_blocking_sink.h), waiting
// for room in poll() beside its stop.  What does not fit in the queue is
// dropped and counted, never waited for; a message that says the same thing
// again without end (a second client turned away, a reconnect) is said once
// and then only counted.  At the end of the program finish() gives what
// waits a bounded time, says how often each repeated message came, and says
// in one line what was lost.
//
// Every message of a thread other than the program's own goes through here,
// and the program's own messages too wherever a wait would hold up a line,
// a far end, a panel or an exit (the tools write all theirs here).  A
// message is written whole, in the order the sink was given them.
#ifndef ZADEVAZAD_BASE_NOTICE_SINK_H
#define ZADEVAZAD_BASE_NOTICE_SINK_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class NoticeSink {
public:
    using Clock = std::chrono::steady_clock;
    // What may wait to be written, in bytes of text.
    static constexpr std::size_t kQueueBound = 64 * 1024;
    // How long the end gives what waits, at most.
    static constexpr std::chrono::milliseconds kEndBound{100};

    // Writes to `fd`, which stays the caller's (a test's pipe; the process's
    // standard error for notices()).  What `fd` leads to is looked at anew
    // for each batch, so a descriptor put in its place (dup2) is followed.
    explicit NoticeSink(int fd);
    ~NoticeSink();  // what still waits is dropped
    NoticeSink(const NoticeSink&) = delete;
    NoticeSink& operator=(const NoticeSink&) = delete;

    // `text` (whole lines, "\n" included) for the writer; never waits, from
    // any thread but a signal handler.
    void say(std::string text);
    // The first message under `key` is said; later ones are counted, and the
    // end says how many came (one line each: the first message with the
    // count).  True when this one was said.
    bool once(const std::string& key, std::string text);

    // Waits until everything given so far has been written, or `deadline`;
    // true when it all went out.
    bool drain(Clock::time_point deadline);
    // The end: the repeats' counts are said, what waits gets until
    // `deadline`, and then one line, starting with `program`, says what was
    // lost, if anything.  The writer ends; a message after this is written
    // at once if the descriptor takes it, or lost.
    void finish(const char* program, Clock::time_point deadline);

    // Messages dropped so far: no room in the queue, or refused, or not
    // written by the end.
    std::size_t dropped() const;

private:
    struct Repeat {
        std::string text;
        std::size_t more = 0;
    };

    void write();  // the writer's thread
    bool startWriter(std::unique_lock<std::mutex>& lock);
    void sayNow(const std::string& text);

    const int fd_;
    const int wakeFd_;  // the writer's stop
    mutable std::mutex mu_;
    std::condition_variable work_;     // something to write, or the end
    std::condition_variable written_;  // the writer has written a batch
    std::deque<std::string> queue_;    // under mu_
    std::size_t queuedBytes_ = 0;      // under mu_: queued and in the writer's hands
    std::size_t inWriter_ = 0;         // under mu_: messages in the writer's hands
    std::size_t dropped_ = 0;          // under mu_
    std::map<std::string, Repeat> repeats_;  // under mu_
    bool lastEndedLine_ = true;        // under mu_: the last byte written was "\n"
    bool stopping_ = false;            // under mu_
    bool finished_ = false;            // under mu_
    bool writerFailed_ = false;        // under mu_: no thread could be started
    std::thread writer_;               // started with the first message
};

// The process's own sink, on standard error.  Made on first use, never
// destroyed: any thread may say something until the process ends.
NoticeSink& notices();
// For code loaded into a program with copies of its own of this library (the
// view's module): its notices() is the program's sink from here on, so that
// one writer and one end serve both.  Called before the module says anything.
void useNoticesOf(NoticeSink& programs);

// printf into notices(); the text as it would be written, "\n" included.
void notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
// notices().once(key, ...) with a printf text.
bool noticeOnce(const std::string& key, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A message just before the process ends by itself (std::terminate, an
// abort): said, and what waits with it given NoticeSink::kEndBound to be
// written.
void lastNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For a program's main(): finishes notices() when main returns, naming the
// program in the line about what was lost.
class NoticesAtEnd {
public:
    explicit NoticesAtEnd(const char* program) : program_(program) {}
    ~NoticesAtEnd();
    NoticesAtEnd(const NoticesAtEnd&) = delete;
    NoticesAtEnd& operator=(const NoticesAtEnd&) = delete;

private:
    const char* program_;
};

}  // namespace sim

#endif
