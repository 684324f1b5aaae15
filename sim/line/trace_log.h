// The file that a line trace goes to, shared by the traced ports.
//
// The line clock writes the records, and it must never wait for a file: the
// file is opened, written and closed by a writer thread of the log's own, and
// write() only appends to a queue of at most kQueueBytes.  When the file
// takes records more slowly than the line makes them (a pipe that nobody
// reads, a file system that hangs) the queue fills and further records are
// dropped and counted; the trace says "# N records dropped here" where they
// are missing, once it can write again (or at its end), and standard error
// says once, naming the setting, that records were dropped.  A file that
// cannot be opened or written is reported once on standard error; the trace
// then stops and the program goes on.  The file is opened as
// base/user_path.h says a log is: never a FIFO, a device, a folder or
// another user's file, never through a link that another user planted.
//
// ZADEVAZAD_TRACE_CLOCK chooses the times: unset or "line" for milliseconds
// since the start of the line, "wall" for the time of day.
#ifndef ZADEVAZAD_SIM_LINE_TRACE_LOG_H
#define ZADEVAZAD_SIM_LINE_TRACE_LOG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sim {

inline constexpr const char* kTraceVariable = "ZADEVAZAD_TRACE";
inline constexpr const char* kTraceClockVariable = "ZADEVAZAD_TRACE_CLOCK";

enum class TraceClock { kLine, kWall };

class TraceLog {
public:
    static constexpr std::size_t kQueueBytes = 256 * 1024;
    // How long the destructor gives the writer to finish when nothing was
    // settled before (settle() found it stuck: then not at all).
    static constexpr std::chrono::milliseconds kFinishBound{500};

    // Opens the file for the writer: a descriptor to write to, or -1 with
    // *error saying why.  Runs on the writer thread.
    using OpenFile = std::function<int(std::string* error)>;

    // Starts the writer, which creates or empties `path` (see openUserLog)
    // and writes the header, and returns at once.  The clock comes from kTraceClockVariable
    // (a value not understood is reported by the writer).
    static std::shared_ptr<TraceLog> open(std::string variable, std::string path);
    static std::shared_ptr<TraceLog> open(std::string variable, std::string path, TraceClock clock);
    // The same onto whatever `openFile` gives; `path` only names it in messages.
    static std::shared_ptr<TraceLog> open(std::string variable, std::string path, TraceClock clock,
                                          OpenFile openFile);
    // Asks the writer to finish; waits for it only as kFinishBound says, and
    // leaves a writer stuck in I/O to end on its own.
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // One line, without its line end.  Never waits for the file.
    void write(std::string_view line);

    // Waits until what was written so far is in the file (or the trace has
    // stopped), but not past `until`; false when it did not get there.  Once
    // the writer has been found stuck, later calls do not wait again.
    bool settle(std::chrono::steady_clock::time_point until);

    TraceClock clock() const { return clock_; }
    // Records dropped so far because the queue was full.
    uint64_t dropped() const;

private:
    struct Shared;
    static std::shared_ptr<TraceLog> start(std::string variable, std::string path, TraceClock clock,
                                           OpenFile openFile, std::string notice);
    TraceLog(std::shared_ptr<Shared> shared, TraceClock clock);

    const std::shared_ptr<Shared> shared_;
    const TraceClock clock_;
    std::thread writer_;
};

// The clock that `value` names (null: unset); nothing for a value not understood.
std::optional<TraceClock> parseTraceClock(const char* value);

}  // namespace sim

#endif
