// The emulated display and everything that shows it: the picture file, the
// terminal view with its status line, the live view for browsers and the
// log of the line.  It reads only how the line describes itself (see
// link.h): bytes go in with feed(), replies come out with takeDueReplies().
//
// The log is the console's line trace (sim/line/line_trace.h), decoded and
// formatted by the same code, with the time of day: both directions, text
// in whole runs, silence said.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_DISPLAY_SERVICE_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_DISPLAY_SERVICE_H

#include "sim/display/display.h"
#include "sim/display/png_snapshot_writer.h"
#include "sim/line/line_trace.h"
#include "sim/view/live_view_server.h"
#include "tools/kelvo-display/link.h"
#include "tools/kelvo-display/options.h"
#include "tools/kelvo-display/panel_camera.h"
#include "tools/kelvo-display/screen_view.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kelvo_display {

class DisplayService {
public:
    // liveView: where the screen goes for web browsers, if anywhere.
    DisplayService(const Options& options, sim::view::LiveViewServer* liveView, const Link& line);
    DisplayService(const DisplayService&) = delete;
    DisplayService& operator=(const DisplayService&) = delete;

    // How long the end waits for the last picture.
    static constexpr std::chrono::milliseconds kFinalPictureBound{500};

    // Time since the start, the display's own clock, and that start.
    sim::Nanos now() const;
    std::chrono::steady_clock::time_point origin() const { return start_; }

    // The camera that photographs the screen from now on (before start()).
    void attachCamera(PanelCamera* camera) { camera_ = camera; }

    // Shows the screen live (and to the camera), and says where.
    void start();
    // On the status line with --view, on standard error without.
    void say(const std::string& message);
    // What happened to the line, in the log too.
    void sayOfTheLine(const std::string& message);

    void feed(const uint8_t* bytes, std::size_t count, sim::Nanos now);
    // A new line: see Display::restartLine().
    void restartLine() { display_.restartLine(); }
    // Appends the reply bytes due by `now`.
    void takeDueReplies(sim::Nanos now, std::string& out);
    std::size_t pendingReplyBytes() const { return display_.pendingReplyBytes(); }

    // The picture and the terminal view brought up to date.
    void refresh(sim::Nanos now);
    // When refresh() or takeDueReplies() next has something to do;
    // Nanos::max() for "only after new bytes".
    sim::Nanos nextWake(sim::Nanos now) const;

    // The terminal's size may have changed.
    void resized();
    // The terminal given back (while stopped by job control), and taken again.
    void releaseTerminal();
    void takeTerminalBack();

    // The last picture written and the terminal given back; false when that
    // picture could not be written (which is said on standard error).
    bool finish();

private:
    using Clock = std::chrono::steady_clock;

    void log(const sim::TraceRecord& record);
    void logLine(const std::string& line);
    void noteChanges(sim::Nanos now);
    void notePictureProblem(const std::string& problem);
    std::string status() const;

    const Options options_;
    const Link& line_;
    const Clock::time_point start_ = Clock::now();
    const std::chrono::system_clock::time_point wallStart_ = std::chrono::system_clock::now();
    std::unique_ptr<sim::LineTracer> tracer_;  // with --log
    sim::display::Display display_;
    std::unique_ptr<ScreenView> view_;
    sim::view::LiveViewServer* const liveView_;
    PanelCamera* camera_ = nullptr;

    // The picture's thread reports here, until picture_ (below) is gone.
    mutable std::mutex pictureProblemMutex_;
    std::string pictureProblem_;
    std::unique_ptr<sim::display::PngSnapshotWriter> picture_;

    uint64_t seenChanges_ = 0;

    bool viewOutdated_ = true;
    sim::Nanos lastRedraw_{0};
    bool lastBlinkPhase_ = true;
    sim::display::CursorView lastCursor_{};
    int lastCursorMode_ = -1;
    std::string lastMessage_;
};

}  // namespace kelvo_display

#endif
