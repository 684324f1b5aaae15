#include "sim/line/opening_end.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "base/notice_sink.h"
#include "base/start_thread.h"

namespace sim {

// What the end and its opening thread share.  The thread holds it too, so
// that an opening left behind by close() still has somewhere to put its end.
struct OpeningEnd::Shared {
    std::mutex mu;
    std::condition_variable finished;
    std::atomic<bool> done{false};
    std::unique_ptr<LineEnd> end;
    std::function<void()> wake;
    LinkListener* listener = nullptr;
    bool abandoned = false;  // the end is gone: the thread keeps what it made to itself
    std::string failure;     // the thread could not be started
};

namespace {

void runOpening(const std::string& name, const OpeningEnd::Open& open, std::unique_ptr<LineEnd>& end) {
    try {
        end = open();
    } catch (const std::exception& e) {
        sim::notice("%s: cannot open the far end: %s; the line leads nowhere\n", name.c_str(), e.what());
        end.reset();
    }
}

}  // namespace

OpeningEnd::OpeningEnd(std::string name, Open open) : name_(std::move(name)), shared_(std::make_shared<Shared>()) {
    try {
        opening_ = startThread("far end opening", [shared = shared_, name = name_, open = std::move(open)] {
            std::unique_ptr<LineEnd> end;
            runOpening(name, open, end);
            std::function<void()> wake;
            {
                std::lock_guard lock(shared->mu);
                if (shared->abandoned) {
                    // Destroyed here, outside the lock, by `end` going out of scope.
                } else {
                    if (end && shared->listener) end->setLinkListener(shared->listener);
                    shared->end = std::move(end);
                    wake = shared->wake;
                }
                shared->done = true;
            }
            shared->finished.notify_all();
            if (wake) wake();
        });
    } catch (const std::exception& e) {
        std::lock_guard lock(shared_->mu);
        shared_->failure = e.what();
        shared_->done = true;
    }
}

OpeningEnd::~OpeningEnd() {
    // Without a close(), what was held still reaches an end that is there in
    // a moment (a port used just before the program ended): its destruction
    // then keeps what it keeps (the last picture).
    if (!closed_) {
        waitForOpening();
        (void)ready();
    }
    std::unique_ptr<LineEnd> end;
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->done) {
            end = std::move(shared_->end);
        } else {
            shared_->abandoned = true;
        }
    }
    if (opening_.joinable()) {
        // A finished opening has only its wake-up call left to make.
        if (shared_->done) opening_.join();
        else opening_.detach();
    }
    end.reset();  // here, on the owner's thread, as for any far end
}

std::string OpeningEnd::waitForOpening() {
    std::unique_lock lock(shared_->mu);
    shared_->finished.wait_for(lock, kOpeningWaitOnClose, [&] { return shared_->done.load(); });
    return shared_->failure;
}

LineEnd* OpeningEnd::ready() const {
    if (settled_) return end_;
    if (!shared_->done.load(std::memory_order_acquire)) return nullptr;
    {
        std::lock_guard lock(shared_->mu);
        end_ = shared_->end.get();
    }
    settled_ = true;
    if (!end_) {
        held_.clear();
        return nullptr;
    }
    if (wake_) end_->attach(wake_);
    for (const Held& h : held_) {
        if (h.isSettings) end_->settingsChanged(h.settings);
        else end_->fromUart(h.byte, h.at);
    }
    held_.clear();
    return end_;
}

bool OpeningEnd::opened() const { return shared_->done.load(std::memory_order_acquire); }

void OpeningEnd::attach(std::function<void()> wake) {
    wake_ = wake;
    {
        std::lock_guard lock(shared_->mu);
        shared_->wake = wake;
    }
    if (end_) end_->attach(std::move(wake));
}

void OpeningEnd::fromUart(uint8_t byte, Nanos now) {
    if (LineEnd* end = ready()) return end->fromUart(byte, now);
    if (settled_) return;  // nothing there: a cable to nothing
    if (heldBytes_ >= kHeldBound) {
        ++dropped_;
        return;
    }
    held_.push_back({false, byte, now, {}});
    ++heldBytes_;
}

std::optional<uint8_t> OpeningEnd::toUart(Nanos now) {
    if (LineEnd* end = ready()) return end->toUart(now);
    return std::nullopt;
}

Nanos OpeningEnd::nextEvent(Nanos now) const {
    if (LineEnd* end = ready()) return end->nextEvent(now);
    return Nanos::max();  // the opening wakes the clock when it is done
}

void OpeningEnd::settingsChanged(const LineSettings& settings) {
    if (LineEnd* end = ready()) return end->settingsChanged(settings);
    if (settled_) return;
    // Settings that no byte has followed yet are only passing.
    if (!held_.empty() && held_.back().isSettings) held_.back().settings = settings;
    else held_.push_back({true, 0, Nanos(0), settings});
}

uint8_t OpeningEnd::modemLines() const {
    if (LineEnd* end = ready()) return end->modemLines();
    return 0;
}

void OpeningEnd::setLinkListener(LinkListener* listener) {
    std::lock_guard lock(shared_->mu);
    shared_->listener = listener;
    if (shared_->end) shared_->end->setLinkListener(listener);
}

bool OpeningEnd::close() {
    if (closed_) return true;
    closed_ = true;
    const std::string failure = waitForOpening();
    bool kept = true;
    if (!failure.empty()) {
        sim::notice("%s: the far end could not be opened (%s); what the line sent is lost\n", name_.c_str(),
                    failure.c_str());
        kept = false;
    } else if (!opened()) {
        sim::notice("%s: the far end was still opening at the end; what the line sent to it is lost\n",
                    name_.c_str());
        kept = false;
    }
    if (dropped_ > 0) {
        sim::notice("%s: %zu bytes that the line sent while the far end was opening were dropped\n",
                    name_.c_str(), dropped_);
        kept = false;
    }
    if (LineEnd* end = ready()) kept = end->close() && kept;
    return kept;
}

}  // namespace sim
