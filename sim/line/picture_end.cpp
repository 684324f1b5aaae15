#include "sim/line/picture_end.h"

#include <algorithm>
#include <cstdio>

#include "base/notice_sink.h"
#include "base/visible_text.h"

namespace sim {

PictureEnd::PictureEnd(std::unique_ptr<LineEnd> inner, const display::Display& screen,
                       display::PictureOptions options, std::string setting,
                       display::PngSnapshotWriter::WriteFile writeFile)
    : ForwardingEnd(std::move(inner)),
      screen_(screen),
      setting_(std::move(setting)),
      picture_(
          std::move(options),
          [setting = setting_](const std::string& problem) {
              sim::notice("%s: %s\n", setting.c_str(), problem.c_str());
          },
          std::move(writeFile)) {}

// Without a close, the picture is handed over all the same; the writer's
// destructor gives it its bounded moment.
PictureEnd::~PictureEnd() {
    if (!closed_) picture_.writeNow(screen_.framebuffer());
}

void PictureEnd::fromUart(uint8_t byte, Nanos now) {
    update(now);  // a picture that fell due before this byte
    inner_->fromUart(byte, now);
    update(now);
}

std::optional<uint8_t> PictureEnd::toUart(Nanos now) {
    update(now);
    return inner_->toUart(now);
}

Nanos PictureEnd::nextEvent(Nanos now) const { return std::min(inner_->nextEvent(now), picture_.nextDue()); }

bool PictureEnd::close() {
    if (closed_) return true;
    const auto until = std::chrono::steady_clock::now() + kCloseBound;
    const bool kept = inner_->close();
    closed_ = true;
    picture_.writeNow(screen_.framebuffer());
    if (picture_.finish(until)) return kept;
    // A write that failed has been reported by the writer already.
    sim::notice("%s: the last picture is not in %s\n", setting_.c_str(),
                visibleText(picture_.options().path).c_str());
    return false;
}

bool PictureEnd::flushPicture() { return picture_.finish(std::chrono::steady_clock::now() + std::chrono::seconds(5)); }

void PictureEnd::update(Nanos now) { picture_.update(screen_.framebuffer(), now); }

}  // namespace sim
