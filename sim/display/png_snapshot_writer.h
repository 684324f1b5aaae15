// Keeps a PNG picture of the screen at one path, for the built-in display
// and for kelvo-display alike.  The owner shows it the framebuffer as the
// display runs (update()); once a burst of drawing has been followed by
// quietTime without a change, and at least minInterval after the one before
// (a picture is for people: a few a second are enough, whatever the scale),
// the picture is handed to a thread of its own that writes it safely
// (sim/display/picture_file.h), so that whoever drives the display is never
// held up by the disk.  Only the newest picture matters: one handed over
// while another waits replaces it.  writeNow() hands the last state over at
// once, whatever the interval.
//
// No wait here is unbounded: finish() waits for the pictures handed over
// only until a given time, and the destructor gives a picture still waiting
// kFinishBound (none at all once finish() found the writer stuck).  A writer
// stuck in the file system is left behind and ends on its own.
#ifndef ZADEVAZAD_SIM_DISPLAY_PNG_SNAPSHOT_WRITER_H
#define ZADEVAZAD_SIM_DISPLAY_PNG_SNAPSHOT_WRITER_H

#include "sim/display/framebuffer.h"
#include "sim/display/png_writer.h"
#include "sim/wire/line_end.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace sim::display {

struct PictureOptions {
    std::string path;
    PictureStyle style;
    Nanos quietTime = std::chrono::milliseconds(50);
    Nanos minInterval = std::chrono::milliseconds(250);
};

class PngSnapshotWriter {
public:
    static constexpr std::chrono::milliseconds kFinishBound{500};

    // Called on the writer's thread, once for each new kind of failure.
    using Report = std::function<void(const std::string&)>;
    // Puts one picture at the path; false with *error set when it cannot.
    using WriteFile = std::function<bool(const Framebuffer&, const std::string& path, const PictureStyle&,
                                         std::string* error)>;

    // Failures go to `report`; without one, to standard error.  `writeFile`
    // is replacePictureFile unless a test stands in for the file system.
    explicit PngSnapshotWriter(PictureOptions options, Report report = {}, WriteFile writeFile = {});
    // Writes a picture still waiting (within kFinishBound), then stops.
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

    // Waits until every picture handed over so far is on disk or has failed,
    // but not past `until`.  True when the newest of them is on disk (or
    // none was handed over).  Once it has run out of time, it does not wait
    // again.
    bool finish(std::chrono::steady_clock::time_point until);
    uint64_t writtenCount() const;
    const PictureOptions& options() const { return options_; }

private:
    struct Shared;
    void submit(const Framebuffer& fb);

    const PictureOptions options_;

    // The owner's side, unlocked: update() and writeNow() come from one thread.
    uint64_t seenChanges_ = 0;
    bool outdated_ = false;
    Nanos lastDrawing_{0};
    std::optional<Nanos> lastHandedOver_;

    const std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace sim::display

#endif
