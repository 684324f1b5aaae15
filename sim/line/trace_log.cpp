#include "sim/line/trace_log.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr const char* kHeader =
    "# Line trace: time in ms since start, port, direction (to or from the display; line: the UART's\n"
    "# settings when bytes move under new ones), the bytes in hex, and what they are.\n";

}  // namespace

std::shared_ptr<TraceLog> TraceLog::open(std::string variable, std::string path) {
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file) {
        std::fprintf(stderr, "%s: cannot open %s: %s; no trace is written\n", variable.c_str(), path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, kBufferBytes);
    std::shared_ptr<TraceLog> log(new TraceLog(std::move(variable), std::move(path), file));
    log->write(std::string_view(kHeader, std::strlen(kHeader) - 1));
    return log;
}

TraceLog::TraceLog(std::string variable, std::string path, std::FILE* file)
    : variable_(std::move(variable)), path_(std::move(path)), file_(file) {}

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
