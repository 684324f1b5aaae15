// What keeping a picture of the screen costs.
//   encode   the time one PNG takes at scale 1, 4 and 16, black on white and
//            in LCD colours, written to /dev/null (the median of several)
//   trickle  the whole process's processor time as a share of one core
//            while a drawing changes the screen every 60 ms for three
//            seconds and a PngSnapshotWriter keeps the picture (scale 16,
//            LCD colours, on the temporary folder's disk), with the number
//            of pictures it wrote
// A picture is for people: a few a second are enough at any scale, and the
// share should stay near that of scale 1.
//
// Usage: picture_cost
// Last line: picture encode16 A ms trickle1 B % trickle16 C %
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_screen.h"
#include "sim/display/png_snapshot_writer.h"
#include "sim/display/png_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::display::Framebuffer;
using sim::display::PictureColours;
using sim::display::PictureStyle;

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

double encodeMs(const PictureStyle& style) {
    const Framebuffer fb = busyScreen(1);
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        std::FILE* sink = std::fopen("/dev/null", "wb");
        const auto start = Clock::now();
        sim::display::writePng(fb, sink, style);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::fclose(sink);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Trickle {
    double share;
    uint64_t pictures;
};

Trickle trickle(int scale) {
    const auto dir = std::filesystem::temp_directory_path() / ("picture-cost-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Trickle result{};
    {
        sim::display::PngSnapshotWriter writer(
            {(dir / "screen.png").string(), {scale, sim::display::defaultPictureColours(scale)},
             std::chrono::milliseconds(50)});
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds();
        Framebuffer fb = busyScreen(0);
        int step = 0;
        for (auto now = start; now - start < std::chrono::seconds(3); now = Clock::now()) {
            const auto line = std::chrono::duration_cast<sim::Nanos>(now - start);
            if (line >= std::chrono::milliseconds(60) * step) {
                fb.toggle(step % Framebuffer::kWidth, step % Framebuffer::kHeight);  // one more dot drawn
                ++step;
            }
            writer.update(fb, line);
            std::this_thread::sleep_until(now + std::chrono::milliseconds(5));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        result.share = (cpuSeconds() - cpuStart) / wall * 100;
        result.pictures = writer.writtenCount();
    }
    std::filesystem::remove_all(dir);
    return result;
}

}  // namespace

int main() {
    double encode16 = 0;
    for (int scale : {1, 4, 16}) {
        for (PictureColours colours : {PictureColours::BlackOnWhite, PictureColours::Lcd}) {
            const double ms = encodeMs({scale, colours});
            if (scale == 16 && colours == PictureColours::Lcd) encode16 = ms;
            std::printf("encode scale %2d %-3s %8.2f ms\n", scale, colours == PictureColours::Lcd ? "lcd" : "bw", ms);
        }
    }
    const Trickle one = trickle(1);
    const Trickle sixteen = trickle(16);
    std::printf("trickle scale  1: %5.1f %% of a core, %llu pictures in 3 s\n", one.share,
                static_cast<unsigned long long>(one.pictures));
    std::printf("trickle scale 16: %5.1f %% of a core, %llu pictures in 3 s\n", sixteen.share,
                static_cast<unsigned long long>(sixteen.pictures));
    std::printf("picture encode16 %.2f ms trickle1 %.1f %% trickle16 %.1f %%\n", encode16, one.share, sixteen.share);
    return 0;
}
