#include "tools/kelvo-check/rfc2217_link.h"

#include "base/notice_sink.h"
#include "base/visible_text.h"
#include "sim/line/rfc2217_end.h"
#include "base/event_fd.h"
#include "base/wait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvo_check {

namespace {

bool endsTheLink(sim::LinkEvent event) {
    switch (event) {
        case sim::LinkEvent::kRefused:
        case sim::LinkEvent::kNoAnswer:
        case sim::LinkEvent::kClosedByPeer:
        case sim::LinkEvent::kBroken:
        case sim::LinkEvent::kNotComPort: return true;
        default: return false;
    }
}

}  // namespace

// The end and what it told; the wake descriptor is readable when the end
// has something (bytes, an event).
struct Rfc2217Link::State : sim::LinkListener {
    int wakeFd = -1;
    std::unique_ptr<sim::Rfc2217End> end;
    std::mutex mu;
    std::vector<std::pair<sim::LinkEvent, std::string>> events;

    State() { wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~State() override {
        if (end) end->setLinkListener(nullptr);
        end.reset();
        if (wakeFd >= 0) ::close(wakeFd);
    }
    void linkEvent(sim::LinkEvent event, const std::string& detail) override {
        // Only what the link acts on is kept: the server's answers, one an
        // answer, would otherwise fill the bound and push out the loss.
        if (event != sim::LinkEvent::kRemoteDiffers && !endsTheLink(event)) return;
        {
            std::lock_guard lock(mu);
            if (events.size() < 256) events.emplace_back(event, detail);
        }
        sim::signalEventFd(wakeFd);
    }
    std::vector<std::pair<sim::LinkEvent, std::string>> take() {
        std::lock_guard lock(mu);
        return std::exchange(events, {});
    }
    // Sleeps until the end wakes it, `deadline` or the stop (true then).
    bool sleep(std::chrono::steady_clock::time_point deadline, int stopFd) {
        const sim::Waited waited = sim::waitReadable(wakeFd, {stopFd}, deadline);
        if (waited == sim::Waited::kReady) sim::drainEventFd(wakeFd);
        return waited == sim::Waited::kStopped;
    }
};

OpenResult Rfc2217Link::open(const std::string& host, const std::string& port, const sim::LineSettings& settings,
                             const RunClock& clock, int stopFd) {
    OpenResult result;
    const std::string where = sim::visibleText(host + ":" + port);
    auto state = std::make_shared<State>();
    if (state->wakeFd < 0) {
        result.error = "cannot make a wake-up for the link";
        return result;
    }
    try {
        state->end = std::make_unique<sim::Rfc2217End>("kelvo-check", host, port);
    } catch (const std::exception& e) {
        result.error = std::string("cannot start the link to ") + where + ": " + e.what();
        return result;
    }
    state->end->quiet();
    state->end->setLinkListener(state.get());
    const int wakeFd = state->wakeFd;
    state->end->attach([wakeFd] { sim::signalEventFd(wakeFd); });
    state->end->settingsChanged(settings);

    const auto deadline = std::chrono::steady_clock::now() + kOpenLimit;
    while (!state->end->connected()) {
        for (const auto& [event, detail] : state->take()) {
            if (event == sim::LinkEvent::kNotComPort) {
                result.error = sim::Rfc2217End::notComPortAdvice(where) + " (" + detail + ")";
                return result;
            }
            if (endsTheLink(event)) {
                result.error = "cannot connect to " + where + ": " + detail;
                return result;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.error = "cannot connect to " + where + ": no agreement within " +
                           std::to_string(kOpenLimit.count() / 1000) + " s";
            return result;
        }
        if (state->sleep(deadline, stopFd)) {
            result.stopped = true;
            return result;
        }
    }
    result.link.reset(new Rfc2217Link(clock, stopFd, std::move(state)));
    return result;
}

Rfc2217Link::Rfc2217Link(const RunClock& clock, int stopFd, std::shared_ptr<State> state)
    : clock_(clock), stopFd_(stopFd), state_(std::move(state)) {}

Rfc2217Link::~Rfc2217Link() { close(); }

void Rfc2217Link::put(std::string_view bytes, Nanos, Nanos) {
    for (char c : bytes) state_->end->fromUart(uint8_t(c), Nanos(0));
}

std::size_t Rfc2217Link::backlog() const { return state_->end->queuedFromUart(); }

bool Rfc2217Link::follow() {
    bool lost = false;
    for (const auto& [event, detail] : state_->take()) {
        if (event == sim::LinkEvent::kRemoteDiffers) sim::notice("kelvo-check: %s\n", detail.c_str());
        if (endsTheLink(event) && lostReason_.empty()) {
            lostReason_ = event == sim::LinkEvent::kClosedByPeer ? "the server closed the connection"
                                                                  : "the connection to the server failed: " + detail;
            lost = true;
        }
    }
    return !lost && lostReason_.empty();
}

LinkState Rfc2217Link::wait(Nanos until, std::vector<Arrival>& arrived) {
    const std::size_t before = arrived.size();
    for (;;) {
        // The stop first: a server that floods keeps bytes waiting for ever.
        if (state_->sleep(std::chrono::steady_clock::now(), stopFd_)) return LinkState::kStopped;
        const Nanos now = clock_.now();
        const std::size_t credit = pace_.canEnd(now, kReceiveBurst);
        std::size_t taken = 0;
        for (; taken < credit; ++taken) {
            const auto byte = state_->end->toUart(now);
            if (!byte) break;
            arrived.push_back({*byte, arrivals_.next(now)});
        }
        if (taken > 0) pace_.take(now, taken);
        if (!follow()) return LinkState::kLost;
        if (arrived.size() > before || clock_.now() >= until) return LinkState::kOpen;
        // Nothing more is taken before the line can have carried it.
        const Nanos wake = credit > 0 ? until : std::min(until, pace_.nextEndAt(now));
        if (state_->sleep(clock_.at(wake), stopFd_)) return LinkState::kStopped;
    }
}

void Rfc2217Link::close() {
    if (closed_) return;
    closed_ = true;
    state_->end->close();
}

}  // namespace kelvo_check
