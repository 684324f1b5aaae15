#include "sim/line/display_end.h"

#include <algorithm>
#include <cstdio>

namespace sim {

DisplayEnd::DisplayEnd(DisplayEndOptions options)
    : options_(std::move(options)),
      display_(display::DisplayOptions{options_.eraseDuration, options_.failErase}) {
    // Far ends are made only for a port in use: the view, like the picture,
    // belongs to that one.  It binds on a thread of its own.
    if (!options_.viewAddress.empty()) liveView_ = view::startLiveView(options_.viewSetting, options_.viewAddress);
    if (options_.pngPath.empty()) return;
    picture_ = std::make_unique<display::PngSnapshotWriter>(
        display::PictureOptions{options_.pngPath, options_.pngStyle, options_.pngQuietTime},
        [setting = options_.pngSetting](const std::string& problem) {
            std::fprintf(stderr, "%s: %s\n", setting.c_str(), problem.c_str());
        });
}

// Far ends are made only for a port that the program uses, so every one
// with a path leaves its picture, even of a screen that nothing reached.
DisplayEnd::~DisplayEnd() {
    if (picture_ && !closed_) picture_->writeNow(display_.framebuffer());
}

bool DisplayEnd::close() {
    if (!picture_) return true;
    closed_ = true;
    picture_->writeNow(display_.framebuffer());
    picture_->flush();
    return true;
}

void DisplayEnd::fromUart(uint8_t byte, Nanos now) {
    updatePicture(now);  // a picture that fell due before this byte
    display_.feed(byte, now);
    updatePicture(now);
    if (liveView_) liveView_->show(display_.framebuffer(), display_.cursor(), display_.cursorMode());
}

std::optional<uint8_t> DisplayEnd::toUart(Nanos now) {
    updatePicture(now);
    return display_.takeReply(now);
}

Nanos DisplayEnd::nextEvent(Nanos) const {
    const Nanos next = display_.nextReplyTime();
    return picture_ ? std::min(next, picture_->nextDue()) : next;
}

void DisplayEnd::flushPicture() {
    if (picture_) picture_->flush();
}

void DisplayEnd::updatePicture(Nanos now) {
    if (picture_) picture_->update(display_.framebuffer(), now);
}

}  // namespace sim
