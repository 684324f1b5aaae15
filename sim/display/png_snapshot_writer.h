// Writes pictures of the screen to one PNG file on a thread of its own, so
// that whoever hands over a picture is never held up by the disk.  Only the
// newest picture matters: one handed over while another waits replaces it.
#ifndef ZADEVAZAD_SIM_DISPLAY_PNG_SNAPSHOT_WRITER_H
#define ZADEVAZAD_SIM_DISPLAY_PNG_SNAPSHOT_WRITER_H

#include "sim/display/framebuffer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sim::display {

class PngSnapshotWriter {
public:
    // Failures are reported once each on standard error.
    explicit PngSnapshotWriter(std::string path, int scale = 1);
    // Writes a picture still waiting, then stops.
    ~PngSnapshotWriter();
    PngSnapshotWriter(const PngSnapshotWriter&) = delete;
    PngSnapshotWriter& operator=(const PngSnapshotWriter&) = delete;

    // Copies the picture; returns at once.
    void submit(const Framebuffer& fb);
    // Waits until every picture handed over so far is on disk (or failed).
    void flush();
    uint64_t writtenCount() const;

private:
    void run();

    const std::string path_;
    const int scale_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Framebuffer> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    uint64_t written_ = 0;
    std::string lastError_;
    std::thread thread_;
};

}  // namespace sim::display

#endif
