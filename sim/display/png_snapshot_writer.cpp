#include "sim/display/png_snapshot_writer.h"

#include "sim/display/png_writer.h"

#include <cstdio>

namespace sim::display {

PngSnapshotWriter::PngSnapshotWriter(std::string path, int scale)
    : path_(std::move(path)), scale_(scale), thread_([this] { run(); }) {}

PngSnapshotWriter::~PngSnapshotWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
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
        const bool ok = writePngAtomically(picture, path_, scale_, &error);
        lock.lock();
        busy_ = false;
        if (ok) {
            ++written_;
        } else if (error != lastError_) {
            lastError_ = error;
            std::fprintf(stderr, "display picture: %s\n", error.c_str());
        }
        idle_.notify_all();
    }
}

}  // namespace sim::display
