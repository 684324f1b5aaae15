// kelvo-display: the KELVO display emulator as a device of its own.  It
// listens on TCP (whatever connects is the PC at the other end of the line)
// or sits on a serial device (whatever is at the device's other end is).
#include "sim/display/picture_file.h"
#include "tools/kelvo-display/display_service.h"
#include "tools/kelvo-display/event_loop.h"
#include "tools/kelvo-display/options.h"
#include "tools/kelvo-display/panel_camera.h"
#include "tools/kelvo-display/serial_link.h"
#include "tools/kelvo-display/rfc2217_link.h"
#include "tools/kelvo-display/tcp_link.h"
#include "tools/common/signal_pipe.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

constexpr int kExitBadArgument = 2;
constexpr int kExitFailure = 1;

int controlPipe[2] = {-1, -1};
// The first signal that ended the run: the exit status says it, as a shell
// expects of a program ended by a signal it handles.
volatile sig_atomic_t endingSignal = 0;

void onSignal(int signal) {
    const char note = signal == SIGWINCH  ? kelvo_display::kResizeNotice
                      : signal == SIGTSTP ? kelvo_display::kSuspendRequest
                                          : kelvo_display::kStopRequest;
    if (note == kelvo_display::kStopRequest && endingSignal == 0) endingSignal = signal;
    tools::notePipe(controlPipe[1], note);
}

// Every way of being told to end goes through the loop's own end, so that
// the terminal view and the picture are finished properly.
bool installSignals() {
    return tools::installSignalPipe(controlPipe, onSignal, {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP});
}

// The line the options ask for, or null when it cannot be had (said on
// standard error, with the exit status in *status).  A serial device that is
// not there yet is waited for.
std::unique_ptr<kelvo_display::Link> openLine(const kelvo_display::Options& options, int* status) {
    using kelvo_display::SerialLink;
    if (options.devicePath.empty() && options.rfc2217)
        return std::make_unique<kelvo_display::Rfc2217Link>(options.host, options.port);
    if (options.devicePath.empty()) return std::make_unique<kelvo_display::TcpLink>(options.host, options.port);
    auto link = std::make_unique<SerialLink>(options.devicePath, options.deviceLine);
    std::string problem;
    switch (link->open(&problem)) {
        case SerialLink::Opening::kOpen:
        case SerialLink::Opening::kAway: return link;
        case SerialLink::Opening::kBusy: *status = kExitFailure; break;
        case SerialLink::Opening::kRefused: *status = kExitBadArgument; break;
    }
    std::fprintf(stderr, "kelvo-display: --device: %s\n", problem.c_str());
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = kelvo_display::parseOptions(argc, argv);
    if (const auto status = tools::answerWithoutRunning(parsed, "kelvo-display", kelvo_display::kUsage, kExitBadArgument))
        return *status;
    const auto& options = *parsed.options;
    if (options.camera && !kelvo_display::panelCameraBuilt()) {
        std::fprintf(stderr, "kelvo-display: --camera: %s\n", kelvo_display::kPanelCameraMissing);
        return kExitBadArgument;
    }
    if (options.view && !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "kelvo-display: --view needs a terminal on standard output\n");
        return kExitBadArgument;
    }
    // Found out now, rather than on every picture.
    if (!options.pngPath.empty()) {
        if (const auto problem = sim::display::pictureFileProblem(options.pngPath)) {
            std::fprintf(stderr, "kelvo-display: --png: %s\n", problem->c_str());
            return kExitBadArgument;
        }
    }
    if (!installSignals()) {
        std::perror("kelvo-display: pipe");
        return kExitFailure;
    }
    try {
        int failed = kExitFailure;
        const auto line = openLine(options, &failed);
        if (!line) return failed;
        std::unique_ptr<sim::view::LiveViewServer> liveView;
        if (options.http) {
            try {
                liveView = std::make_unique<sim::view::LiveViewServer>(*options.http);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kelvo-display: --http: %s\n", e.what());
                return kExitFailure;
            }
            // The view's status line keeps only what fits the terminal: the
            // address taken (port 0 picks one) is said before the view starts.
            if (options.view) std::fprintf(stderr, "kelvo-display: the screen live at %s\n", liveView->place().c_str());
        }
        kelvo_display::DisplayService service(options, liveView.get(), *line);
        std::unique_ptr<kelvo_display::PanelCamera> camera;
        if (options.camera) {
            try {
                camera = kelvo_display::startPanelCamera(options, service.origin());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kelvo-display: --camera: %s\n", e.what());
                return kExitFailure;
            }
            if (options.view) std::fprintf(stderr, "kelvo-display: the camera's stream at %s\n", camera->place().c_str());
            service.attachCamera(camera.get());
        }
        kelvo_display::EventLoop loop(service, *line, controlPipe[0]);
        const int status = loop.run();
        // The end by a signal is said by the status; what else went wrong
        // was said on standard error.
        return endingSignal != 0 ? 128 + endingSignal : status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-display: %s\n", e.what());
        return kExitFailure;
    }
}
