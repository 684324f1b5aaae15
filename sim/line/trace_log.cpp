#include "sim/line/trace_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

constexpr const char* kHeader =
    "# Line trace: %s, port, direction, the bytes in hex, and what they are.\n"
    "# Directions: to or from the display; line: the UART's settings when bytes move under new\n"
    "# ones; link: what happens to the connection or the device behind the line.";

// Unset or "line": the line's own time; "wall": the time of day.
TraceClock clockFromEnvironment() {
    const char* value = std::getenv(kTraceClockVariable);
    if (!value || std::strcmp(value, "line") == 0) return TraceClock::kLine;
    if (std::strcmp(value, "wall") == 0) return TraceClock::kWall;
    std::fprintf(stderr, "%s: expected line or wall, not \"%s\"; the trace counts from the start\n",
                 kTraceClockVariable, value);
    return TraceClock::kLine;
}

}  // namespace

std::shared_ptr<TraceLog> TraceLog::open(std::string variable, std::string path) {
    return open(std::move(variable), std::move(path), clockFromEnvironment());
}

std::shared_ptr<TraceLog> TraceLog::open(std::string variable, std::string path, TraceClock clock) {
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file) {
        std::fprintf(stderr, "%s: cannot open %s: %s; no trace is written\n", variable.c_str(), path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, kBufferBytes);
    std::shared_ptr<TraceLog> log(new TraceLog(std::move(variable), std::move(path), file, clock));
    char header[512];
    std::snprintf(header, sizeof header, kHeader,
                  clock == TraceClock::kWall ? "time of day" : "time in ms since the line started");
    log->write(header);
    return log;
}

TraceLog::TraceLog(std::string variable, std::string path, std::FILE* file, TraceClock clock)
    : variable_(std::move(variable)), path_(std::move(path)), file_(file), clock_(clock) {}

TraceLog::~TraceLog() {
    std::lock_guard lock(mu_);
    if (!file_) return;
    if (std::fclose(file_) != 0) {
        file_ = nullptr;
        fail();
    }
}

void TraceLog::write(std::string_view line) {
    std::lock_guard lock(mu_);
    if (!file_) return;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fputc('\n', file_) == EOF)
        fail();
}

void TraceLog::flush() {
    std::lock_guard lock(mu_);
    if (file_ && std::fflush(file_) != 0) fail();
}

// With mu_ held.  Reports once: the file is given up.
void TraceLog::fail() {
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write %s: %s; the trace stops here\n", variable_.c_str(), path_.c_str(),
                 std::strerror(error));
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

}  // namespace sim
