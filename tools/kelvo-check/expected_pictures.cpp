/*
 * Replays the steps' bytes through one built-in display and takes a PNG of its screen after each
 * step that draws. That display lives through the whole list, so a picture also holds what earlier
 * steps left on the screen, and the steps must come in the run's order.
 */
#include "tools/kelvo-check/expected_pictures.h"

#include "sim/display/display.h"
#include "sim/display/png_writer.h"

#include <cstdio>
#include <cstdlib>

namespace kelvo_check {
namespace {

constexpr sim::display::PictureStyle kPictureStyle{1, sim::display::PictureColours::Lcd};
// Any pace does: the screen is the same whenever the bytes came.
constexpr sim::Nanos kByteApart = std::chrono::microseconds(100);

std::string pngOf(const sim::display::Display& display) {
    sim::display::Framebuffer picture = display.framebuffer();
    sim::display::overlayCursor(picture, display.cursor(), true);
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    if (!memory) return {};
    const bool ok = sim::display::writePng(picture, memory, kPictureStyle);
    // Closing the stream brings `data` and `size` up to date, so it comes before the copy; the
    // buffer is malloc'ed and ours to free, also when the writing failed.
    std::fclose(memory);
    std::string png = ok ? std::string(data, size) : std::string();
    std::free(data);
    return png;
}

}  // namespace

std::string pictureFileName(const Step& step) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", step.number);
    return std::string(number) + "-" + step.id + ".png";
}

std::vector<ExpectedPicture> expectedPictures(const std::vector<Step>& steps) {
    std::vector<ExpectedPicture> pictures;
    sim::display::Display display;
    sim::Nanos at{0};
    for (const Step& step : steps) {
        // Steps that draw nothing are fed too, and the time runs on across steps: 100 us, 200 us
        // and so on.
        for (char byte : step.bytes) display.feed(uint8_t(byte), at += kByteApart);
        if (!step.draws) continue;
        std::string png = pngOf(display);
        if (!png.empty()) pictures.push_back({step.number, pictureFileName(step), std::move(png)});
    }
    return pictures;
}

const ExpectedPicture* pictureOf(const std::vector<ExpectedPicture>& pictures, int number) {
    for (const ExpectedPicture& p : pictures)
        if (p.number == number) return &p;
    return nullptr;
}

}  // namespace kelvo_check
