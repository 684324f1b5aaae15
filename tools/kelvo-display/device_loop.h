// The emulated display served over TCP: bytes from the connection go into
// the display, its replies go back when due, and the picture goes to a PNG
// file and the terminal as asked.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_DEVICE_LOOP_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_DEVICE_LOOP_H

#include "sim/display/display.h"
#include "sim/display/png_snapshot_writer.h"
#include "sim/view/live_view_server.h"
#include "tools/kelvo-display/options.h"
#include "tools/kelvo-display/screen_view.h"
#include "tools/kelvo-display/tcp_listener.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace kelvo_display {

// Reply bytes owed to the client (sent to its socket's buffer or not yet
// due) above which nothing more is read from it: a client that does not
// read its replies is held back by TCP's own flow control.  Well below the
// display's own bound (ReplyQueue::kMaxBytes), which one more chunk read
// (at most about six reply bytes for each byte read) cannot reach, so no
// reply is ever dropped here.
inline constexpr std::size_t kMaxOwedReplyBytes = 64 * 1024;

// Bytes written to the control pipe by the signal handlers.
inline constexpr char kStopRequest = 's';
inline constexpr char kResizeNotice = 'w';
inline constexpr char kSuspendRequest = 'z';

class DeviceLoop {
public:
    // controlFd: the read end of a pipe that the signal handlers write to.
    // liveView: where the screen goes for web browsers, if anywhere.
    DeviceLoop(const Options& options, TcpListener& listener, int controlFd,
               sim::view::LiveViewServer* liveView = nullptr);
    ~DeviceLoop();

    // The exit status of a run whose last picture could not be written.
    static constexpr int kExitPictureLost = 1;
    // How long the end waits for the last picture.
    static constexpr std::chrono::milliseconds kFinalPictureBound{500};

    // Until a stop request; returns the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    sim::Nanos now() const;
    void onCommandLine(const std::string& line);
    void say(const std::string& message);
    void acceptClient();
    void refuseClient();
    void readClient();
    void closeClient(const std::string& why);
    std::size_t owedReplyBytes() const;
    void sendDueReplies(sim::Nanos now);
    void flushOutgoing();
    void noteChanges(sim::Nanos now);
    void notePictureProblem(const std::string& problem);
    bool finishPicture();
    void redrawIfNeeded(sim::Nanos now);
    int pollTimeoutMs(sim::Nanos now) const;
    bool handleControl();
    void suspend();
    std::string status() const;

    const Options options_;
    TcpListener& listener_;
    const int controlFd_;
    const Clock::time_point start_ = Clock::now();
    sim::display::Display display_;
    std::unique_ptr<ScreenView> view_;
    sim::view::LiveViewServer* const liveView_;

    int client_ = -1;
    std::string peer_;
    std::string outgoing_;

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
