// The file that a line trace goes to, shared by the traced ports.
//
// Writes are buffered, so a line clock that writes a record is held up only
// when the buffer fills, and flush() puts out the rest.  A file that cannot
// be opened or written is reported once on standard error, naming the
// setting; the trace then stops and the program goes on.
#ifndef ZADEVAZAD_SIM_LINE_TRACE_LOG_H
#define ZADEVAZAD_SIM_LINE_TRACE_LOG_H

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace sim {

inline constexpr const char* kTraceVariable = "ZADEVAZAD_TRACE";

class TraceLog {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    // Creates or empties `path` and writes the header; null (after the
    // report) when it cannot.
    static std::shared_ptr<TraceLog> open(std::string variable, std::string path);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // One line, without its line end.
    void write(std::string_view line);
    void flush();

private:
    TraceLog(std::string variable, std::string path, std::FILE* file);
    void fail();

    const std::string variable_;
    const std::string path_;
    std::mutex mu_;
    std::FILE* file_;
};

}  // namespace sim

#endif
