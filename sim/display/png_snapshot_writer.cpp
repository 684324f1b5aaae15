#include "sim/display/png_snapshot_writer.h"

#include "sim/display/picture_file.h"
#include "sim/threads/start_thread.h"

#include <cstdio>

namespace sim::display {

PngSnapshotWriter::PngSnapshotWriter(PictureOptions options, Report report)
    : options_(std::move(options)), report_(std::move(report)), thread_(startThread("picture writer", [this] { run(); })) {}

PngSnapshotWriter::~PngSnapshotWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void PngSnapshotWriter::update(const Framebuffer& fb, Nanos now) {
    if (fb.changeCount() != seenChanges_) {
        seenChanges_ = fb.changeCount();
        lastDrawing_ = now;
        outdated_ = true;
    } else if (outdated_ && now >= lastDrawing_ + options_.quietTime) {
        outdated_ = false;
        submit(fb);
    }
}

Nanos PngSnapshotWriter::nextDue() const { return outdated_ ? lastDrawing_ + options_.quietTime : Nanos::max(); }

void PngSnapshotWriter::writeNow(const Framebuffer& fb) {
    seenChanges_ = fb.changeCount();
    outdated_ = false;
    submit(fb);
}

void PngSnapshotWriter::submit(const Framebuffer& fb) {
    {
        std::lock_guard lock(mutex_);
        pending_ = fb;
    }
    wake_.notify_one();
}

void PngSnapshotWriter::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

uint64_t PngSnapshotWriter::writtenCount() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void PngSnapshotWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) return;  // stopping with nothing left to write
        const Framebuffer picture = *pending_;
        pending_.reset();
        busy_ = true;
        lock.unlock();
        std::string error;
        const bool ok = replacePictureFile(picture, options_.path, options_.style, &error);
        lock.lock();
        bool tell = false;
        if (ok) {
            ++written_;
            lastError_.clear();
        } else if (error != lastError_) {
            lastError_ = error;
            tell = true;
        }
        if (tell) {
            lock.unlock();  // the report may take its owner's own lock
            if (report_) report_(error);
            else std::fprintf(stderr, "display picture: %s\n", error.c_str());
            lock.lock();
        }
        busy_ = false;
        idle_.notify_all();
    }
}

}  // namespace sim::display
