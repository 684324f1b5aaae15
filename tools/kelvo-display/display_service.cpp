/*
 * Feeds received bytes to the emulated display and passes the resulting screen on to the picture
 * file, the terminal view, the camera and the browsers' live view. Changes do not draw the
 * terminal at once: they set a flag that a later refresh() acts on, at a limited rate. nextWake()
 * tells the caller how long it may sleep before replies, picture, log or view need it again, so a
 * caller alternates between the two. Times are counted from the service's construction. Only the
 * text of a picture problem is shared with the picture's thread, under a mutex.
 */
#include "tools/kelvo-display/display_service.h"


#include <algorithm>
#include <cstdio>
#include <string>

namespace kelvo_display {
namespace {

using namespace std::chrono_literals;

constexpr sim::Nanos kPictureQuietTime = 50ms;
constexpr sim::Nanos kRedrawInterval = 40ms;
constexpr sim::Nanos kBlinkHalfPeriod = sim::display::kCursorBlinkHalfPeriod;

// True in the even half periods: with a half period P, the cursor is on from 0 up to P, off from P
// up to 2P, then on again.
bool blinkPhase(sim::Nanos now) { return (now / kBlinkHalfPeriod) % 2 == 0; }

bool sameCursor(const sim::display::CursorView& a, const sim::display::CursorView& b) {
    return a.shape == b.shape && a.blinking == b.blinking && a.x == b.x && a.y == b.y;
}

}  // namespace

DisplayService::DisplayService(const Options& options, sim::view::LiveViewServer* liveView, const Link& line)
    : options_(options),
      line_(line),
      display_(sim::display::DisplayOptions{options.eraseTime, options.nak}),
      liveView_(liveView) {
    if (options_.log) {
        tracer_ = std::make_unique<sim::LineTracer>([this](const sim::TraceRecord& record) { log(record); });
        tracer_->settingsChanged(line_.lineSettings());
    }
    if (options_.view) view_ = std::make_unique<ScreenView>();
    if (!options_.pngPath.empty())
        picture_ = std::make_unique<sim::display::PngSnapshotWriter>(
            sim::display::PictureOptions{options_.pngPath, options_.pngStyle, kPictureQuietTime},
            [this](const std::string& problem) { notePictureProblem(problem); });
}

sim::Nanos DisplayService::now() const {
    return std::chrono::duration_cast<sim::Nanos>(Clock::now() - start_);
}

void DisplayService::start() {
    if (camera_) {
        camera_->show(display_.framebuffer(), display_.cursor(), now());
        say("the camera's stream at " + camera_->place());
    }
    if (!liveView_) return;
    liveView_->show(display_.framebuffer(), display_.cursor(), display_.cursorMode());
    say("the screen live at " + liveView_->place());
}

// The line's rate is the tool's own choice, not news: the log leaves it out.
void DisplayService::log(const sim::TraceRecord& record) {
    if (record.direction == sim::TraceDirection::kSettings) return;
    // A record's time counts from the start, so adding it to the wall clock read once at
    // construction keeps the log's intervals right even if the system clock is set during the run.
    const auto wall = wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(record.at);
    const std::string text = sim::formatTraceRecord(line_.logLabel(), record, wall);
    // Each line of the text is logged by itself. "a\nb" (size 3) gives "a" with at = 2, then "b"
    // with at = 4, which ends the loop. The <= lets an empty text still produce one empty line.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        logLine(text.substr(at, end - at));
        at = end + 1;
    }
}

void DisplayService::logLine(const std::string& line) {
    if (view_) {
        view_->addLogLine(line);
        viewOutdated_ = true;
    } else {
        std::printf("%s\n", line.c_str());
        // Standard output into a file or pipe is buffered in blocks, so without the flush log
        // lines would appear late.
        std::fflush(stdout);
    }
}

void DisplayService::sayOfTheLine(const std::string& message) {
    if (tracer_) tracer_->linkEvent(message, now());
    say(message);
}

void DisplayService::say(const std::string& message) {
    lastMessage_ = message;
    viewOutdated_ = true;
    if (!view_) std::fprintf(stderr, "kelvo-display: %s\n", message.c_str());
}

// Most important first, as a narrow terminal keeps only the start of it.
std::string DisplayService::status() const {
    std::string s = line_.state() + " | Ctrl+C ends | cursor mode " + std::to_string(display_.cursorMode()) +
                    " | KELVO display on " + line_.place();
    if (!lastMessage_.empty()) s += " | " + lastMessage_;
    std::lock_guard lock(pictureProblemMutex_);
    if (!pictureProblem_.empty()) s += " | picture: " + pictureProblem_;
    return s;
}

void DisplayService::feed(const uint8_t* bytes, std::size_t count, sim::Nanos t) {
    for (std::size_t i = 0; i < count; ++i) {
        // The log gets each byte before the display does; the whole chunk carries one time.
        if (tracer_) tracer_->toDisplay(bytes[i], t);
        display_.feed(bytes[i], t);
    }
    noteChanges(t);
    if (camera_) camera_->show(display_.framebuffer(), display_.cursor(), t);
    if (liveView_) liveView_->show(display_.framebuffer(), display_.cursor(), display_.cursorMode());
}

void DisplayService::takeDueReplies(sim::Nanos t, std::string& out) {
    while (auto byte = display_.takeReply(t)) {
        if (tracer_) tracer_->fromDisplay(*byte, t);
        out += char(*byte);
    }
}

void DisplayService::noteChanges(sim::Nanos t) {
    if (picture_) picture_->update(display_.framebuffer(), t);
    // The picture is updated before this test, so it hears of every call; only the view's flag
    // depends on the change count.
    if (display_.changeCount() == seenChanges_) return;
    seenChanges_ = display_.changeCount();
    viewOutdated_ = true;
}

// On the picture's own thread: the view shows it with its next redraw.
void DisplayService::notePictureProblem(const std::string& problem) {
    if (!view_) std::fprintf(stderr, "kelvo-display: cannot write the picture: %s\n", problem.c_str());
    std::lock_guard lock(pictureProblemMutex_);
    // viewOutdated_ is left alone here, as the loop's thread uses it without a lock.
    pictureProblem_ = problem;
}

void DisplayService::refresh(sim::Nanos t) {
    if (picture_) picture_->update(display_.framebuffer(), t);
    if (tracer_) tracer_->idle(t);
    if (!view_) return;
    const auto cursor = display_.cursor();
    const bool phase = blinkPhase(t);
    // Cursor moves and blinking are compared with what was last drawn, so they cause a redraw even
    // when no new bytes came. A steady cursor ignores the phase.
    if (!sameCursor(cursor, lastCursor_) || display_.cursorMode() != lastCursorMode_ ||
        (cursor.blinking && phase != lastBlinkPhase_))
        viewOutdated_ = true;
    // Too early a redraw is put off, not lost, because the flag stays set: after a draw at 100 ms,
    // a change at 110 ms is drawn from 140 ms on.
    if (!viewOutdated_ || t < lastRedraw_ + kRedrawInterval) return;
    view_->draw(display_.framebuffer(), cursor, !cursor.blinking || phase, status());
    viewOutdated_ = false;
    lastRedraw_ = t;
    lastCursor_ = cursor;
    lastCursorMode_ = display_.cursorMode();
    lastBlinkPhase_ = phase;
}

sim::Nanos DisplayService::nextWake(sim::Nanos t) const {
    sim::Nanos wake = display_.nextReplyTime();
    if (picture_) wake = std::min(wake, picture_->nextDue());
    if (tracer_) wake = std::min(wake, tracer_->quietDeadline());
    if (view_) {
        if (viewOutdated_) wake = std::min(wake, lastRedraw_ + kRedrawInterval);
        // The next phase boundary, strictly later than t: at exactly 2P this gives 3P, so the
        // blinking alone never asks for a wait of zero.
        if (display_.cursor().blinking) wake = std::min(wake, (t / kBlinkHalfPeriod + 1) * kBlinkHalfPeriod);
    }
    return wake;
}

void DisplayService::resized() {
    if (!view_) return;
    view_->resized();
    viewOutdated_ = true;
}

void DisplayService::releaseTerminal() {
    if (view_) view_->release();
}

void DisplayService::takeTerminalBack() {
    if (!view_) return;
    view_->takeOver();
    // Other output may have used the terminal in the meantime, so the screen is drawn again even
    // if the display did not change.
    viewOutdated_ = true;
}

// The last state is always written at the end; a picture that cannot be
// written then is said, after the terminal view has given the terminal
// back, and fails the run.
bool DisplayService::finish() {
    if (tracer_) tracer_->finish();
    bool kept = true;
    if (picture_) {
        picture_->writeNow(display_.framebuffer());
        // Waits at most kFinalPictureBound, so a stuck disk cannot hold up the end of the program.
        kept = picture_->finish(Clock::now() + kFinalPictureBound);
    }
    view_.reset();
    if (!kept) {
        // picture_ still exists here, so its thread may yet report a problem; the lock is still
        // needed.
        std::lock_guard lock(pictureProblemMutex_);
        std::fprintf(stderr, "kelvo-display: the last picture of the screen could not be written%s%s\n",
                     pictureProblem_.empty() ? "" : ": ", pictureProblem_.c_str());
    }
    return kept;
}

}  // namespace kelvo_display
