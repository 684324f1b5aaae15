// A panel that keeps its own rate and frame at the end of a line whose UART
// a client sets as it likes, as behind a serial server: the server's UART
// takes the client's settings, the panel does not.  What the panel reads of
// the client's bytes, and what the client's UART reads of the panel's
// replies and when, as on a real wire (frame_misread.h); where the two
// agree, every byte arrives as sent, one frame time after the one before.
// No I/O: whoever keeps the connection moves the bytes.
#ifndef ZADEVAZAD_SIM_LINE_PANEL_LINE_H
#define ZADEVAZAD_SIM_LINE_PANEL_LINE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim {

class PanelLine {
public:
    // The client's side starts as the panel's.
    explicit PanelLine(const LineSettings& panel);

    const LineSettings& panel() const { return panel_; }
    const LineSettings& client() const { return client_; }
    void clientSet(const LineSettings& client) { client_ = client; }
    // Rate or frame differ: each side reads the other's frames as garbage.
    bool mismatched() const;

    // What the panel reads of bytes the client's UART sent back to back.
    std::vector<uint8_t> toPanel(const uint8_t* bytes, std::size_t count) const;

    // The panel's replies leave at `now`, or once its earlier ones have
    // left: a line that was idle gives no credit for a burst.
    void reply(const uint8_t* bytes, std::size_t count, Nanos now);
    // Appends what the client's UART has read by `now`.
    void takeRead(Nanos now, std::vector<uint8_t>& out);
    // When the next byte read is due; Nanos::max() when none waits.
    Nanos nextRead() const { return read_.empty() ? Nanos::max() : read_.front().at; }
    std::size_t waiting() const { return read_.size(); }
    // A new connection: nothing owed to the old one.
    void clear();

private:
    struct Timed {
        uint8_t byte;
        Nanos at;
    };

    const LineSettings panel_;
    LineSettings client_;
    std::deque<Timed> read_;
    Nanos lineFreeAt_{0};
};

}  // namespace sim

#endif
