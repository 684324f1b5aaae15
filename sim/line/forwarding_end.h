// A far end that wraps another and passes every call on: the base of the
// ends that add something beside the line (a trace, a picture, a live view)
// without changing what the line carries.  A wrapper overrides what it adds
// to and calls the inner end from there.
#ifndef ZADEVAZAD_SIM_LINE_FORWARDING_END_H
#define ZADEVAZAD_SIM_LINE_FORWARDING_END_H

#include <memory>
#include <utility>

#include "sim/wire/line_end.h"

namespace sim {

class ForwardingEnd : public LineEnd {
public:
    explicit ForwardingEnd(std::unique_ptr<LineEnd> inner) : inner_(std::move(inner)) {}

    void attach(std::function<void()> wake) override { inner_->attach(std::move(wake)); }
    void fromUart(uint8_t byte, Nanos now) override { inner_->fromUart(byte, now); }
    std::optional<uint8_t> toUart(Nanos now) override { return inner_->toUart(now); }
    Nanos nextEvent(Nanos now) const override { return inner_->nextEvent(now); }
    void settingsChanged(const LineSettings& settings) override { inner_->settingsChanged(settings); }
    uint8_t modemLines() const override { return inner_->modemLines(); }
    void setLinkListener(LinkListener* listener) override { inner_->setLinkListener(listener); }
    bool close() override { return inner_->close(); }

    LineEnd& inner() { return *inner_; }

protected:
    const std::unique_ptr<LineEnd> inner_;
};

}  // namespace sim

#endif
