// The emulated display served over TCP: bytes from the connection go into
// the display, its replies go back when due, and the picture goes to a PNG
// file and the terminal as asked.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_DEVICE_LOOP_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_DEVICE_LOOP_H

#include "sim/display/display.h"
#include "sim/view/live_view_server.h"
#include "tools/kelvo-display/options.h"
#include "tools/kelvo-display/screen_view.h"
#include "tools/kelvo-display/tcp_listener.h"

#include <chrono>
#include <memory>
#include <string>

namespace kelvo_display {

// Bytes written to the control pipe by the signal handlers.
inline constexpr char kStopRequest = 's';
inline constexpr char kResizeNotice = 'w';

class DeviceLoop {
public:
    // controlFd: the read end of a pipe that the signal handlers write to.
    // liveView: where the screen goes for web browsers, if anywhere.
    DeviceLoop(const Options& options, TcpListener& listener, int controlFd,
               sim::view::LiveViewServer* liveView = nullptr);
    ~DeviceLoop();

    // Until a stop request; returns the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    sim::Nanos now() const;
    void onCommandLine(const std::string& line);
    void say(const std::string& message);
    void acceptClient();
    void readClient();
    void closeClient(const std::string& why);
    void sendDueReplies(sim::Nanos now);
    void flushOutgoing();
    void notePictureChanges(sim::Nanos now);
    void writePictureIfQuiet(sim::Nanos now, bool force);
    void redrawIfNeeded(sim::Nanos now);
    int pollTimeoutMs(sim::Nanos now) const;
    bool handleControl();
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

    uint64_t seenChanges_ = 0;
    bool pictureOutdated_ = false;
    sim::Nanos lastDrawing_{0};

    bool viewOutdated_ = true;
    sim::Nanos lastRedraw_{0};
    bool lastBlinkPhase_ = true;
    sim::display::CursorView lastCursor_{};
    int lastCursorMode_ = -1;
    std::string lastMessage_;
};

}  // namespace kelvo_display

#endif
