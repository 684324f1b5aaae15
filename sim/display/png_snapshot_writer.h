// Keeps a PNG picture of the screen at one path, for the built-in display
// and for kelvo-display alike.  The owner shows it the framebuffer as the
// display runs (update()); once a burst of drawing has been followed by
// quietTime without a change, the picture is handed to a thread of its own
// that writes it safely (sim/display/picture_file.h), so that whoever drives
// the display is never held up by the disk.  Only the newest picture
// matters: one handed over while another waits replaces it.
#ifndef ZADEVAZAD_SIM_DISPLAY_PNG_SNAPSHOT_WRITER_H
#define ZADEVAZAD_SIM_DISPLAY_PNG_SNAPSHOT_WRITER_H

#include "sim/display/framebuffer.h"
#include "sim/display/png_writer.h"
#include "sim/wire/line_end.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sim::display {

struct PictureOptions {
    std::string path;
    PictureStyle style;
    Nanos quietTime = std::chrono::milliseconds(50);
};

class PngSnapshotWriter {
public:
    // Called on the writer's thread, once for each new kind of failure.
    using Report = std::function<void(const std::string&)>;

    // Failures go to `report`; without one, to standard error.
    explicit PngSnapshotWriter(PictureOptions options, Report report = {});
    // Writes a picture still waiting, then stops.
    ~PngSnapshotWriter();
    PngSnapshotWriter(const PngSnapshotWriter&) = delete;
    PngSnapshotWriter& operator=(const PngSnapshotWriter&) = delete;

    // The screen as it is at `now`: notes a change, and hands the picture
    // over once the drawing has been quiet for quietTime.
    void update(const Framebuffer& fb, Nanos now);
    // When update() next has something to do; Nanos::max() when nothing is
    // waiting for quiet.
    Nanos nextDue() const;
    // Hands the picture over at once (the end of a run).
    void writeNow(const Framebuffer& fb);

    // Waits until every picture handed over so far is on disk (or failed).
    void flush();
    uint64_t writtenCount() const;
    const PictureOptions& options() const { return options_; }

private:
    void submit(const Framebuffer& fb);
    void run();

    const PictureOptions options_;
    const Report report_;

    // The owner's side, unlocked: update() and writeNow() come from one thread.
    uint64_t seenChanges_ = 0;
    bool outdated_ = false;
    Nanos lastDrawing_{0};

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
