// A far end that is opened on a thread of its own, so that whoever makes it
// (the line clock, on the port's first use) never waits for a file, a device
// or a name to open.
//
// The constructor starts the opening and returns at once.  Until the end is
// there the line leads nowhere: nothing arrives, the modem lines are low.
// What the UART sends meanwhile, with its settings in between, is held (up
// to kHeldBound bytes; more are dropped, counted and reported on close())
// and passed on in order, at the times it was sent, on the line clock's
// first call after the end is ready; so is the wake function.  A link
// listener is handed to the end as soon as it exists.
//
// An end that cannot be made (the opening gives null or throws) leaves the
// line leading nowhere; the opening reports why.  close() (or the
// destruction, when no close came) waits a short, bounded moment for an
// opening still under way; one that hangs (a file system that does not
// answer) is left behind: its thread destroys what it makes once it
// returns, and nothing waits for it again.
#ifndef ZADEVAZAD_SIM_LINE_OPENING_END_H
#define ZADEVAZAD_SIM_LINE_OPENING_END_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/wire/line_end.h"

namespace sim {

class OpeningEnd : public LineEnd {
public:
    static constexpr std::size_t kHeldBound = 64 * 1024;
    // How long close() waits for an opening still under way.
    static constexpr std::chrono::milliseconds kOpeningWaitOnClose{100};

    // Runs on the opening thread; null for "nothing there".
    using Open = std::function<std::unique_ptr<LineEnd>()>;

    // `name` (the setting) prefixes the messages on standard error.
    OpeningEnd(std::string name, Open open);
    ~OpeningEnd() override;
    OpeningEnd(const OpeningEnd&) = delete;
    OpeningEnd& operator=(const OpeningEnd&) = delete;

    void attach(std::function<void()> wake) override;
    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    Nanos nextEvent(Nanos now) const override;
    void settingsChanged(const LineSettings& settings) override;
    uint8_t modemLines() const override;
    void setLinkListener(LinkListener* listener) override;
    bool close() override;

    // The opening has finished (with an end or without one).
    bool opened() const;

private:
    struct Shared;
    struct Held {
        bool isSettings = false;
        uint8_t byte = 0;
        Nanos at{0};
        LineSettings settings;
    };

    // The end, once the opening has made it; it then gets what was held.
    // Null while the opening runs, and for good when it made nothing.  From
    // the line clock's calls only (const ones among them: the held bytes
    // must reach the end however the clock looks first).
    LineEnd* ready() const;
    // Gives an opening still under way its short moment at the end; what
    // kept its thread from starting, if anything.
    std::string waitForOpening();

    const std::string name_;
    const std::shared_ptr<Shared> shared_;
    std::thread opening_;

    // The line clock's own.
    mutable LineEnd* end_ = nullptr;
    mutable bool settled_ = false;  // the opening's result has been taken
    mutable std::deque<Held> held_;
    std::size_t heldBytes_ = 0;
    std::size_t dropped_ = 0;
    std::function<void()> wake_;
    bool closed_ = false;
};

}  // namespace sim

#endif
