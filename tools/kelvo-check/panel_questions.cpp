#include "tools/kelvo-check/panel_questions.h"

#include "tools/kelvo-check/stop_signals.h"

namespace kelvo_check {

bool QuestionTurns::await(std::size_t panel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!aborted_.empty() || stopSignal() != 0) return false;
        if (turn_ == panel) return true;
        // The turn holder's end wakes this at once; a stop signal makes the
        // holder end within a second too, and the bound is for the case that
        // no panel holds the turn while the signal comes.
        changed_.wait_for(lock, kStopCheckEvery);
    }
}

void QuestionTurns::finished(std::size_t panel) {
    {
        std::lock_guard lock(mutex_);
        if (panel >= panels_) return;
        done_[panel] = true;
        while (turn_ < panels_ && done_[turn_]) ++turn_;
    }
    changed_.notify_all();
}

void QuestionTurns::abort(const std::string& why) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = aborted_.empty();
        if (first) aborted_ = why;
    }
    changed_.notify_all();
    if (first && onAbort_) onAbort_();
}

std::string QuestionTurns::abortedBy() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

PictureVerdict PanelQuestions::ask(const PictureQuestion& question) {
    if (!awaitTurn()) {
        PictureVerdict none;
        none.kind = turns_.abortedBy().empty() ? PictureVerdict::Kind::kStopped : PictureVerdict::Kind::kQuit;
        return none;
    }
    PictureQuestion labelled = question;
    labelled.panel = label_;
    PictureVerdict verdict;
    if (terminal_) {
        std::lock_guard lock(*terminal_);
        verdict = prompt_.ask(labelled);
    } else {
        verdict = prompt_.ask(labelled);
    }
    const std::string why = abortReason(verdict, question.step.number, label_);
    if (!why.empty()) turns_.abort(why);
    return verdict;
}

}  // namespace kelvo_check
