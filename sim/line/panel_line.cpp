#include "sim/line/panel_line.h"

#include <algorithm>

#include "sim/line/frame_misread.h"
#include "sim/wire/line_timing.h"

namespace sim {

PanelLine::PanelLine(const LineSettings& panel) : panel_(panel), client_(panel) {}

bool PanelLine::mismatched() const { return !readsAsSent(client_, panel_); }

std::vector<uint8_t> PanelLine::toPanel(const uint8_t* bytes, std::size_t count) const {
    return misread(bytes, count, client_, panel_);
}

void PanelLine::reply(const uint8_t* bytes, std::size_t count, Nanos now) {
    if (count == 0) return;
    const Nanos start = std::max(now, lineFreeAt_);
    for (const ReadByte& r : misreadInTime(bytes, count, panel_, client_)) read_.push_back({r.byte, start + r.at});
    lineFreeAt_ = start + frameTimeOf(panel_) * int64_t(count);
}

void PanelLine::takeRead(Nanos now, std::vector<uint8_t>& out) {
    while (!read_.empty() && read_.front().at <= now) {
        out.push_back(read_.front().byte);
        read_.pop_front();
    }
}

void PanelLine::clear() {
    read_.clear();
    lineFreeAt_ = Nanos(0);
}

}  // namespace sim
