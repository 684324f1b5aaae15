// kelvo-display's one loop: a single thread polls the control pipe (the
// signal handlers' notes) and the line's descriptors, feeds the display
// what arrives, and sends its replies when due.  The line is a Link (TCP or
// a serial device); what shows the display is the DisplayService.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_EVENT_LOOP_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_EVENT_LOOP_H

#include "tools/kelvo-display/display_service.h"
#include "tools/kelvo-display/link.h"

#include <chrono>
#include <string>

namespace kelvo_display {

// Bytes written to the control pipe by the signal handlers.
inline constexpr char kStopRequest = 's';
inline constexpr char kResizeNotice = 'w';
inline constexpr char kSuspendRequest = 'z';

class EventLoop : private LinkEvents {
public:
    // controlFd: the read end of a pipe that the signal handlers write to.
    EventLoop(DisplayService& service, Link& link, int controlFd);

    // The exit status of a run whose last picture could not be written.
    static constexpr int kExitPictureLost = 1;
    // What the line gets at the end to put its device back.
    static constexpr std::chrono::milliseconds kLineFinishBound{250};

    // Until a stop request; returns the exit status.
    int run();

private:
    void lineUp(const std::string& message) override;
    void lineDown(const std::string& message) override;
    void bytesArrived(const uint8_t* bytes, std::size_t count) override;
    void note(const std::string& message) override;
    void noteOnce(const std::string& key, const std::string& message) override;

    std::size_t owedReplyBytes() const;
    void sendDueReplies(sim::Nanos now);
    int pollTimeoutMs(sim::Nanos now) const;
    bool handleControl();
    void suspend();

    DisplayService& service_;
    Link& link_;
    const int controlFd_;
    // Replies due and not yet taken by the line.
    std::string outgoing_;
};

}  // namespace kelvo_display

#endif
