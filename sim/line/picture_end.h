// The built-in display's screen kept as a PNG picture beside the line: wraps
// the display's far end and changes nothing on the line.
//
// After each burst of drawing (once no byte has changed the screen for the
// picture's quiet time) and at the end (close(), or the destruction when no
// close came) the picture is handed to its writer's thread, so the line
// clock that calls in here never waits for the disk.  The end is made only
// for a port in use, so every run leaves a picture, of a blank screen if
// nothing reached it.  close() gives the last picture until the end of the
// close bound and is false when it is not on disk by then.
#ifndef ZADEVAZAD_SIM_LINE_PICTURE_END_H
#define ZADEVAZAD_SIM_LINE_PICTURE_END_H

#include <memory>
#include <string>

#include "sim/display/display.h"
#include "sim/display/png_snapshot_writer.h"
#include "sim/line/forwarding_end.h"

namespace sim {

class PictureEnd : public ForwardingEnd {
public:
    // `screen` is the display that `inner` leads to, and lives as long as
    // it; `setting` (ZADEVAZAD_SCREEN) names the picture in messages.
    // `writeFile`: see PngSnapshotWriter.
    PictureEnd(std::unique_ptr<LineEnd> inner, const display::Display& screen, display::PictureOptions options,
               std::string setting, display::PngSnapshotWriter::WriteFile writeFile = {});
    ~PictureEnd() override;

    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    Nanos nextEvent(Nanos now) const override;
    bool close() override;

    // Waits (a few seconds at most) until the pictures due so far are on
    // disk; false when they are not (for tests).
    bool flushPicture();

private:
    void update(Nanos now);

    const display::Display& screen_;
    const std::string setting_;
    display::PngSnapshotWriter picture_;
    bool closed_ = false;
};

}  // namespace sim

#endif
