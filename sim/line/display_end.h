// The built-in KELVO display at the far end of a serial line.
//
// Optionally keeps a PNG picture of the screen up to date: after each burst
// of drawing (once no byte has changed the screen for pngQuietTime), and at
// its end, on close() or when it is destroyed, whether or not it ever heard
// from the PC.  The file is written on a thread of its own, so the line clock
// that calls in here is never held up by the disk.
#ifndef ZADEVAZAD_SIM_LINE_DISPLAY_END_H
#define ZADEVAZAD_SIM_LINE_DISPLAY_END_H

#include "sim/display/display.h"
#include "sim/display/png_snapshot_writer.h"
#include "sim/display/png_writer.h"
#include "sim/view/live_view_server.h"
#include "sim/wire/line_end.h"

#include <chrono>
#include <memory>
#include <string>

namespace sim {

struct DisplayEndOptions {
    std::string pngPath;  // empty: no picture
    display::PictureStyle pngStyle;
    // Who gave the path, to name in messages about the picture.
    std::string pngSetting = "display picture";
    Nanos eraseDuration = std::chrono::seconds(1);
    bool failErase = false;
    Nanos pngQuietTime = std::chrono::milliseconds(50);
    // Where to serve the screen live to web browsers ([HOST:]PORT), started
    // with the display; viewSetting names where the address came from in
    // messages.
    std::string viewAddress;  // empty: none
    std::string viewSetting;
};

class DisplayEnd : public LineEnd {
public:
    explicit DisplayEnd(DisplayEndOptions options = {});
    ~DisplayEnd() override;

    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    Nanos nextEvent(Nanos now) const override;
    // Puts the current picture on disk before returning.  Waits for the
    // picture thread, so it is for the shutdown path, not for a signal
    // handler itself.
    bool close() override;

    const display::Display& display() const { return display_; }

    // Waits until the pictures due so far are on disk (for tests).
    void flushPicture();

private:
    void updatePicture(Nanos now);

    DisplayEndOptions options_;
    display::Display display_;
    std::unique_ptr<display::PngSnapshotWriter> picture_;
    std::unique_ptr<view::LiveViewServer> liveView_;
    bool closed_ = false;
};

}  // namespace sim

#endif
