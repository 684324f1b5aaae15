// What the camera over the panel costs (kelvo-display --camera), on one
// core as the tool renders:
//   scene   the light reaching the sensor, rendered anew after the screen
//           changed, at 640x480, 1280x720 and 1920x1080 (the median of
//           several, a busy screen)
//   photo   one frame of an unchanged screen: its noise and its JPEG
//   budget  scene + photo and photo alone as shares of a frame period at
//           15 photos a second (below 1: the camera keeps its rate)
//   stream  kelvo-display --camera's whole processor time as a share of one
//           core, at 1920x1080 and 15 photos a second: with nobody
//           watching, and while one client reads the stream
//
// Usage: camera_cost
// Last line: camera scene1080 A ms photo1080 B ms budget1080 C idle D % stream E %
#include "bench/busy_screen.h"
#include "sim/camera/photo_renderer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sim::display::Framebuffer;

constexpr double kFramePeriodMs = 1000.0 / 15;

template <class Work>
double medianMs(Work work) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        work(i);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Cost {
    double scene, photo;
};

Cost renderCost(int width, int height, double scale) {
    sim::camera::PhotoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.pose.pixelsPerDot = scale;
    const sim::camera::PhotoRenderer renderer(settings);
    const Framebuffer screens[] = {busyScreen(0), busyScreen(1)};
    cv::Mat scene;
    Cost cost{};
    cost.scene = medianMs([&](int i) { scene = renderer.scene(screens[i % 2]); });
    cost.photo = medianMs([&](int i) { renderer.encode(renderer.expose(scene, uint64_t(i))); });
    return cost;
}

// The process's processor time so far, in seconds.
double processSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const auto space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // After the name: state is field 3, utime 14 and stime 15 of the whole.
    if (fields.size() < 13) return 0;
    return double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

struct Share {
    double idle = -1, stream = -1;
};

// kelvo-display --camera at 1920x1080: its share of a core without and with a reader.
Share streamShare() {
    int err[2];
    if (pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        const char* argv[] = {KELVO_DISPLAY_PATH, "--listen", "127.0.0.1:0", "--camera", "127.0.0.1:0", nullptr};
        execv(argv[0], const_cast<char**>(argv));
        _exit(127);
    }
    close(err[1]);
    std::string said;
    const std::string marker = "stream at http://127.0.0.1:";
    for (const auto end = Clock::now() + std::chrono::seconds(5);
         said.find("/stream.mjpg") == std::string::npos && Clock::now() < end;) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, std::size_t(n));
    }
    Share share;
    const auto found = said.find(marker);
    if (found != std::string::npos) {
        const int port = std::atoi(said.c_str() + found + marker.size());
        const auto measure = [&](std::chrono::seconds span, int fd) {
            const double before = processSeconds(pid);
            const auto start = Clock::now();
            std::vector<char> sink(1 << 16);
            while (Clock::now() - start < span) {
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0 && read(fd, sink.data(), sink.size()) <= 0) break;
            }
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            return (processSeconds(pid) - before) / wall * 100;
        };
        share.idle = measure(std::chrono::seconds(2), -1);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string request =
                "GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
                measure(std::chrono::seconds(1), fd);  // the first scene, once
                share.stream = measure(std::chrono::seconds(3), fd);
            }
        }
        close(fd);
    } else {
        std::fprintf(stderr, "kelvo-display did not say where its camera is: %s\n", said.c_str());
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(err[0]);
    return share;
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    Cost full{};
    struct Size {
        int width, height;
        double scale;
    };
    for (const Size size : {Size{640, 480, 2.4}, Size{1280, 720, 4.5}, Size{1920, 1080, 6.0}}) {
        const Cost cost = renderCost(size.width, size.height, size.scale);
        std::printf("%4dx%-4d at %.1f pixels a dot: scene %6.1f ms, photo %5.1f ms; of a frame at 15/s: %.2f changed, "
                    "%.2f unchanged\n",
                    size.width, size.height, size.scale, cost.scene, cost.photo,
                    (cost.scene + cost.photo) / kFramePeriodMs, cost.photo / kFramePeriodMs);
        if (size.width == 1920) full = cost;
    }
    const Share share = streamShare();
    std::printf("kelvo-display --camera 1920x1080 at 15/s: %.1f %% of a core with nobody watching, %.1f %% streaming\n",
                share.idle, share.stream);
    std::printf("camera scene1080 %.1f ms photo1080 %.1f ms budget1080 %.2f idle %.1f %% stream %.1f %%\n", full.scene,
                full.photo, (full.scene + full.photo) / kFramePeriodMs, share.idle, share.stream);
    return 0;
}
