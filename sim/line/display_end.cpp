#include "sim/line/display_end.h"

#include <algorithm>

namespace sim {

DisplayEnd::DisplayEnd(DisplayEndOptions options)
    : options_(std::move(options)),
      display_(display::DisplayOptions{options_.eraseDuration, options_.failErase}) {
    if (!options_.pngPath.empty()) picture_ = std::make_unique<display::PngSnapshotWriter>(options_.pngPath);
}

// A display that never heard from the PC leaves the picture alone: every
// port has one, and only the one in use may write the shared file.
DisplayEnd::~DisplayEnd() {
    if (picture_ && !closed_ && heard_) picture_->submit(display_.framebuffer());
}

void DisplayEnd::close() {
    if (!picture_ || !heard_) return;
    closed_ = true;
    pictureOutdated_ = false;
    picture_->submit(display_.framebuffer());
    picture_->flush();
}

void DisplayEnd::fromUart(uint8_t byte, Nanos now) {
    writePictureIfQuiet(now);
    // Like the picture, the view belongs to the port in use only.
    if (!heard_ && !options_.viewAddress.empty())
        liveView_ = view::startLiveView(options_.viewSetting, options_.viewAddress);
    heard_ = true;
    display_.feed(byte, now);
    noteDrawing(now);
    if (liveView_) liveView_->show(display_.framebuffer(), display_.cursor(), display_.cursorMode());
}

std::optional<uint8_t> DisplayEnd::toUart(Nanos now) {
    writePictureIfQuiet(now);
    return display_.takeReply(now);
}

Nanos DisplayEnd::nextEvent(Nanos) const {
    Nanos next = display_.nextReplyTime();
    if (pictureOutdated_) next = std::min(next, lastDrawing_ + options_.pngQuietTime);
    return next;
}

void DisplayEnd::flushPicture() {
    if (picture_) picture_->flush();
}

void DisplayEnd::noteDrawing(Nanos now) {
    if (display_.changeCount() == seenChanges_) return;
    seenChanges_ = display_.changeCount();
    lastDrawing_ = now;
    pictureOutdated_ = picture_ != nullptr;
}

void DisplayEnd::writePictureIfQuiet(Nanos now) {
    if (!pictureOutdated_ || now < lastDrawing_ + options_.pngQuietTime) return;
    pictureOutdated_ = false;
    picture_->submit(display_.framebuffer());
}

}  // namespace sim
