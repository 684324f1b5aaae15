// The file that a line trace goes to, shared by the traced ports.
//
// Writes are buffered, so a line clock that writes a record is held up only
// when the buffer fills, and flush() puts out the rest.  A file that cannot
// be opened or written is reported once on standard error, naming the
// setting; the trace then stops and the program goes on.
//
// ZADEVAZAD_TRACE_CLOCK chooses the times: unset or "line" for milliseconds
// since the start of the line, "wall" for the time of day.
#ifndef ZADEVAZAD_SIM_LINE_TRACE_LOG_H
#define ZADEVAZAD_SIM_LINE_TRACE_LOG_H

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace sim {

inline constexpr const char* kTraceVariable = "ZADEVAZAD_TRACE";
inline constexpr const char* kTraceClockVariable = "ZADEVAZAD_TRACE_CLOCK";

enum class TraceClock { kLine, kWall };

class TraceLog {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    // Creates or empties `path` and writes the header; null (after the
    // report) when it cannot.  The clock comes from kTraceClockVariable.
    static std::shared_ptr<TraceLog> open(std::string variable, std::string path);
    static std::shared_ptr<TraceLog> open(std::string variable, std::string path, TraceClock clock);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // One line, without its line end.
    void write(std::string_view line);
    void flush();

    TraceClock clock() const { return clock_; }

private:
    TraceLog(std::string variable, std::string path, std::FILE* file, TraceClock clock);
    void fail();

    const std::string variable_;
    const std::string path_;
    std::mutex mu_;
    std::FILE* file_;
    const TraceClock clock_;
};

}  // namespace sim

#endif
