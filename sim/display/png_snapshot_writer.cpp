/*
 * Passes pictures from the owner's thread to a writer thread through one slot guarded by a mutex.
 * update() watches the framebuffer's change count and decides by time when submit() copies the
 * screen into the slot; run() takes the copy and writes it with the lock released. finish() and
 * the destructor wait on the idle condition, which is notified after each write and at the
 * thread's end.
 */
#include "sim/display/png_snapshot_writer.h"

#include "base/notice_sink.h"
#include "sim/display/picture_file.h"
#include "base/start_thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

namespace sim::display {

// What the writer's thread shares with its owner; the thread holds it too,
// so that a thread stuck in the file system can be left behind.
struct PngSnapshotWriter::Shared {
    PictureOptions options;
    Report report;
    WriteFile writeFile;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    // A slot, not a queue: submit() overwrites a picture not yet taken.
    std::optional<Framebuffer> pending;
    bool busy = false;
    bool stopping = false;
    bool finished = false;
    bool stuck = false;     // finish() ran out of time
    bool lastOk = true;     // the newest picture taken was written
    uint64_t written = 0;
    std::string lastError;

    void run();
};

void PngSnapshotWriter::Shared::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return pending || stopping; });
        if (!pending) break;  // stopping with nothing left to write
        // With the copy taken and the slot emptied, submit() can leave a newer picture during the
        // write; busy tells finish() that this one is still under way.
        const Framebuffer picture = *pending;
        pending.reset();
        busy = true;
        lock.unlock();
        std::string error;
        const bool ok = writeFile(picture, options.path, options.style, &error);
        lock.lock();
        bool tell = false;
        lastOk = ok;
        if (ok) {
            ++written;
            lastError.clear();
        } else if (error != lastError) {
            // Only a text that differs from the last failure is reported; a success clears it, so
            // the same failure is told again after one.
            lastError = error;
            tell = true;
        }
        if (tell) {
            lock.unlock();  // the report may take its owner's own lock
            if (report) report(error);
            else sim::notice("display picture: %s\n", error.c_str());
            lock.lock();
        }
        busy = false;
        idle.notify_all();
    }
    finished = true;
    idle.notify_all();
}

PngSnapshotWriter::PngSnapshotWriter(PictureOptions options, Report report, WriteFile writeFile)
    : options_(options), shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    shared_->report = std::move(report);
    shared_->writeFile = writeFile ? std::move(writeFile) : WriteFile(replacePictureFile);
    // Started only once the fields above are set, because run() reads them without the lock.
    thread_ = startThread("picture writer", [shared = shared_] { shared->run(); });
}

PngSnapshotWriter::~PngSnapshotWriter() {
    std::unique_lock lock(shared_->mutex);
    // A waiting picture is still written, since run() ends only when it finds the slot empty.
    shared_->stopping = true;
    shared_->wake.notify_one();
    if (!shared_->stuck)
        shared_->idle.wait_for(lock, kFinishBound, [this] { return shared_->finished; });
    const bool finished = shared_->finished;
    lock.unlock();
    if (finished) thread_.join();
    else thread_.detach();  // it ends once the file system lets it go
}

void PngSnapshotWriter::update(const Framebuffer& fb, Nanos now) {
    if (fb.changeCount() != seenChanges_) {
        seenChanges_ = fb.changeCount();
        lastDrawing_ = now;
        outdated_ = true;
    } else if (outdated_ && now >= nextDue()) {
        outdated_ = false;
        lastHandedOver_ = now;
        submit(fb);
    }
}

Nanos PngSnapshotWriter::nextDue() const {
    if (!outdated_) return Nanos::max();
    // With the default times, drawing last seen at 1000 ms and a handover at 900 ms give max(1050,
    // 1150) = 1150 ms.
    const Nanos quiet = lastDrawing_ + options_.quietTime;
    return lastHandedOver_ ? std::max(quiet, *lastHandedOver_ + options_.minInterval) : quiet;
}

void PngSnapshotWriter::writeNow(const Framebuffer& fb) {
    seenChanges_ = fb.changeCount();
    outdated_ = false;
    submit(fb);
}

void PngSnapshotWriter::submit(const Framebuffer& fb) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->pending = fb;
    }
    shared_->wake.notify_one();
}

bool PngSnapshotWriter::finish(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(shared_->mutex);
    Shared& s = *shared_;
    auto done = [&] { return !s.pending && !s.busy; };
    if (!s.stuck && !s.idle.wait_until(lock, until, done)) s.stuck = true;
    // done() is asked again, so a write that ended after an earlier timeout still counts.
    return done() && s.lastOk;
}

uint64_t PngSnapshotWriter::writtenCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->written;
}

}  // namespace sim::display
