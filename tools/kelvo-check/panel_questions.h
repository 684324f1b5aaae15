// --confirm with one panel or several: the operator has one pair of eyes, so
// only one question is before them at a time, and the questions go panel by
// panel.  Every panel's thread runs its steps at once, but a panel that has
// drawn something waits for its turn at the prompt; the turn passes to the
// next panel (in the order of the ports) once a panel's check has ended, so
// the order of the questions is known beforehand: every picture of panel 1
// in the order of its steps, then panel 2's, and so on.  A station's program
// that answers in lines can thus aim an answer at one panel's step.
//
// A quit, or answers that end, aborts every panel: those waiting for their
// turn stop waiting, and those still running their steps stop at once, their
// waits on the line ended too, and run no more.  A stop signal ends every
// wait for a turn.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_PANEL_QUESTIONS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_PANEL_QUESTIONS_H

#include "tools/kelvo-check/confirm_prompt.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo_check {

// Whose turn it is at the prompt, and whether the run was aborted.
class QuestionTurns {
public:
    // A wait for a turn looks again at the stop signal at least this often,
    // should no panel's end wake it first.
    static constexpr std::chrono::milliseconds kStopCheckEvery{200};

    // `onAbort` runs once, at the first abort, so that the panels' other
    // waits (a reply, a marker, the line) end too.
    explicit QuestionTurns(std::size_t panels, std::function<void()> onAbort = {})
        : panels_(panels), onAbort_(std::move(onAbort)) {}

    // Waits until it is `panel`'s turn.  False when the run was aborted or a
    // stop signal came first.
    bool await(std::size_t panel);
    // `panel`'s check has ended (however it ended): the turn goes on to the
    // next panel that is still to come.
    void finished(std::size_t panel);
    // The first abort's reason is kept; it wakes every wait for a turn, and
    // runs onAbort.
    void abort(const std::string& why);
    // Empty unless the run was aborted.
    std::string abortedBy() const;

private:
    const std::size_t panels_;
    const std::function<void()> onAbort_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t turn_ = 0;
    std::vector<bool> done_ = std::vector<bool>(panels_, false);
    std::string aborted_;
};

// One panel's questions: its turn awaited, the question put with the panel
// named when there are several, an abort passed to every panel.
class PanelQuestions {
public:
    // `label` is "panel 2 (A17)" with several panels, empty with one.
    // `terminal` (may be null) is held while the question is written, so
    // that no other panel's line lands inside the picture.
    PanelQuestions(ConfirmPrompt& prompt, QuestionTurns& turns, std::size_t panel, std::string label,
                   std::mutex* terminal)
        : prompt_(prompt), turns_(turns), panel_(panel), label_(std::move(label)), terminal_(terminal) {}

    // Waits for this panel's turn at the prompt (at once with one panel);
    // false when the run was aborted or a signal came first.
    bool awaitTurn() { return turns_.await(panel_); }
    // Asks after step `question.step`, once it is this panel's turn.  A
    // quit or the answers' end aborts the run.
    PictureVerdict ask(const PictureQuestion& question);
    // Why the run was aborted, by this panel's answers or another's; empty
    // when it was not.
    std::string abortedBy() const { return turns_.abortedBy(); }
    bool asksBetweenLines() const { return prompt_.asksBetweenLines(); }

private:
    ConfirmPrompt& prompt_;
    QuestionTurns& turns_;
    const std::size_t panel_;
    const std::string label_;
    std::mutex* const terminal_;
};

}  // namespace kelvo_check

#endif
