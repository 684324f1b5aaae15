#include "sim/line/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/notice_sink.h"
#include "base/user_path.h"
#include "base/visible_text.h"
#include "base/start_thread.h"

namespace sim {

namespace {

constexpr const char* kHeader =
    "# Line trace: %s, port, direction, the bytes in hex, and what they are.\n"
    "# Directions: to or from the display; line: the UART's settings when bytes move under new\n"
    "# ones; link: what happens to the connection or the device behind the line.\n";

std::string droppedMark(std::size_t count) {
    return "# " + std::to_string(count) + (count == 1 ? " record" : " records") +
           " dropped here: the trace file took them too slowly\n";
}

// Never onto a FIFO, a device, a folder or another user's file, and never
// through a link that another user planted (see base/user_path.h).
int openForTrace(const std::string& path, std::string* error) { return openUserLog(path, error); }

}  // namespace

std::optional<TraceClock> parseTraceClock(const char* value) {
    if (!value || std::strcmp(value, "line") == 0) return TraceClock::kLine;
    if (std::strcmp(value, "wall") == 0) return TraceClock::kWall;
    return std::nullopt;
}

// What the log and its writer share; the writer holds it too, so that a
// writer stuck in the file can be left behind.
struct TraceLog::Shared {
    std::string variable, path;
    OpenFile openFile;
    std::string notice;  // a line said on standard error by the writer before anything else
    std::string startFailure;  // the writer could not be started: said by settle()

    std::mutex mu;
    std::condition_variable work;  // for the writer
    std::condition_variable idle;  // for settle() and the destructor
    std::string pending;           // whole lines, each with its line end
    std::size_t droppedSinceMark = 0;
    uint64_t droppedTotal = 0;
    bool dropReported = false;
    bool writing = false;   // the writer is in the file with a batch
    bool stopped = false;   // the trace has stopped: nothing is queued any more
    bool stopping = false;  // the log is going: the writer ends once the queue is written
    bool finished = false;  // the writer has closed the file and ends
    bool stuck = false;     // settle() ran out of time

    void say(const std::string& text) const { sim::notice("%s: %s\n", variable.c_str(), text.c_str()); }
    std::string dropNotice() const {
        return path + " takes the trace more slowly than the line makes it; records are dropped, "
                      "and the trace says where and how many";
    }
    void run();
};

void TraceLog::Shared::run() {
    if (!notice.empty()) sim::notice("%s\n", notice.c_str());
    std::string error;
    const int fd = openFile(&error);
    if (fd < 0) say(error + "; no trace is written");
    std::unique_lock lock(mu);
    if (fd < 0) {
        stopped = true;
        finished = true;
        pending.clear();
        idle.notify_all();
        return;
    }
    for (;;) {
        work.wait(lock, [&] { return !pending.empty() || stopping || (droppedTotal > 0 && !dropReported); });
        const bool tellDrop = droppedTotal > 0 && !dropReported;
        dropReported = dropReported || tellDrop;
        std::string batch;
        batch.swap(pending);
        if (batch.empty() && stopping) break;
        writing = true;
        lock.unlock();
        if (tellDrop) say(dropNotice());
        const bool ok = writeUserLog(fd, batch, &error);
        if (!ok) say("cannot write " + path + ": " + error + "; the trace stops here");
        lock.lock();
        writing = false;
        if (!ok) {
            stopped = true;
            pending.clear();
        }
        idle.notify_all();
        if (!ok) break;
    }
    // Records dropped after the last one written: said at the end.
    std::string mark = !stopped && droppedSinceMark > 0 ? droppedMark(droppedSinceMark) : "";
    droppedSinceMark = 0;
    lock.unlock();
    if (!mark.empty()) (void)writeUserLog(fd, mark, &error);
    if (::close(fd) != 0 && !stopped) say("cannot write " + path + ": " + std::strerror(errno));
    lock.lock();
    finished = true;
    idle.notify_all();
}

std::shared_ptr<TraceLog> TraceLog::open(std::string variable, std::string path) {
    const char* value = std::getenv(kTraceClockVariable);
    const std::optional<TraceClock> clock = parseTraceClock(value);
    std::string notice;
    if (!clock)
        notice = std::string(kTraceClockVariable) + ": expected line or wall, not \"" + visibleText(value) +
                 "\"; the trace counts from the start";
    OpenFile openFile = [path](std::string* error) { return openForTrace(path, error); };
    return start(std::move(variable), std::move(path), clock.value_or(TraceClock::kLine), std::move(openFile),
                 std::move(notice));
}

std::shared_ptr<TraceLog> TraceLog::open(std::string variable, std::string path, TraceClock clock) {
    OpenFile openFile = [path](std::string* error) { return openForTrace(path, error); };
    return start(std::move(variable), std::move(path), clock, std::move(openFile), {});
}

std::shared_ptr<TraceLog> TraceLog::open(std::string variable, std::string path, TraceClock clock,
                                         OpenFile openFile) {
    return start(std::move(variable), std::move(path), clock, std::move(openFile), {});
}

std::shared_ptr<TraceLog> TraceLog::start(std::string variable, std::string path, TraceClock clock,
                                          OpenFile openFile, std::string notice) {
    auto shared = std::make_shared<Shared>();
    shared->variable = std::move(variable);
    shared->path = visibleText(path);
    shared->openFile = std::move(openFile);
    shared->notice = std::move(notice);
    char header[512];
    std::snprintf(header, sizeof header, kHeader,
                  clock == TraceClock::kWall ? "time of day" : "time in ms since the line started");
    shared->pending = header;
    return std::shared_ptr<TraceLog>(new TraceLog(std::move(shared), clock));
}

TraceLog::TraceLog(std::shared_ptr<Shared> shared, TraceClock clock) : shared_(std::move(shared)), clock_(clock) {
    try {
        writer_ = startThread("line trace", [shared = shared_] { shared->run(); });
    } catch (const std::exception&) {
        // Said where waiting on standard error is allowed: see settle().
        std::lock_guard lock(shared_->mu);
        shared_->stopped = true;
        shared_->finished = true;
        shared_->pending.clear();
        shared_->startFailure = "cannot start the trace's writer; no trace is written";
    }
}

TraceLog::~TraceLog() {
    {
        std::lock_guard lock(shared_->mu);
        shared_->stopping = true;
    }
    shared_->work.notify_all();
    bool finished;
    {
        std::unique_lock lock(shared_->mu);
        if (!shared_->stuck) shared_->idle.wait_for(lock, kFinishBound, [&] { return shared_->finished; });
        finished = shared_->finished;
    }
    if (!writer_.joinable()) return;
    if (finished) writer_.join();
    else writer_.detach();  // it ends once the file lets it go
}

void TraceLog::write(std::string_view line) {
    std::lock_guard lock(shared_->mu);
    Shared& s = *shared_;
    if (s.stopped) return;
    std::string mark = s.droppedSinceMark > 0 ? droppedMark(s.droppedSinceMark) : "";
    if (s.pending.size() + mark.size() + line.size() + 1 > kQueueBytes) {
        ++s.droppedSinceMark;
        if (++s.droppedTotal == 1) s.work.notify_one();  // for the report, once the writer can
        return;
    }
    const bool wasEmpty = s.pending.empty();
    s.pending += mark;
    s.pending += line;
    s.pending += '\n';
    s.droppedSinceMark = 0;
    if (wasEmpty) s.work.notify_one();
}

bool TraceLog::settle(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(shared_->mu);
    Shared& s = *shared_;
    auto done = [&] { return s.stopped || (s.pending.empty() && !s.writing); };
    if (!s.stuck) s.idle.wait_until(lock, until, done);
    if (done()) {
        const std::string failure = std::move(s.startFailure);
        s.startFailure.clear();
        lock.unlock();
        if (!failure.empty()) s.say(failure);
        return true;
    }
    if (s.stuck) return false;
    s.stuck = true;
    const bool tellDrop = s.droppedTotal > 0 && !s.dropReported;
    s.dropReported = true;
    lock.unlock();
    if (tellDrop) s.say(s.dropNotice());
    s.say(s.path + " did not take the trace's last records in time; they are lost");
    return false;
}

uint64_t TraceLog::dropped() const {
    std::lock_guard lock(shared_->mu);
    return shared_->droppedTotal;
}

}  // namespace sim
