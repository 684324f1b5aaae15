// --confirm: the part of the check that no reply can do.  After a step that
// draws, the screen that the panel should show (the built-in display's) is
// put before the operator, and the operator says whether the panel shows
// it: y, n (perhaps with a note), or q to end the run.
//
// On a terminal the picture takes the whole terminal, drawn as kelvo-display
// --view draws it, with the question on top; it is given back after each
// answer, so the progress lines stay where they were.  Where the answers
// come as lines, the question is a line of its own on `out` (after the
// picture, when `out` is a terminal).  With a live view, browsers show the
// same screen at each question.  An answer that is none of these is asked
// again.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CONFIRM_PROMPT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CONFIRM_PROMPT_H

#include "sim/display/display.h"
#include "tools/kelvo-check/answer_source.h"
#include "tools/kelvo-check/step_result.h"

#include <cstdio>
#include <string>

namespace sim::view {
class LiveView;
}

namespace kelvo_check {

inline constexpr std::string_view kQuestion = "Does the panel show this? [y]es/[n]o/[q]uit";

struct PictureQuestion {
    const Step& step;
    const sim::display::Display& expected;
    std::string panel;  // "panel 2 (A17)" with several panels, else empty
};

struct PictureVerdict {
    enum class Kind : uint8_t {
        kConfirmed,
        kDiffers,
        kQuit,        // the operator ended the run
        kInputEnded,  // the answers ended before this one
        kStopped,     // a signal asked the check to end
    };
    Kind kind = Kind::kStopped;
    std::string note;  // kDiffers
};

class ConfirmPrompt {
public:
    // `liveView` may be null; both must outlive the prompt.
    ConfirmPrompt(AnswerSource& answers, sim::view::LiveView* liveView, std::FILE* out);

    PictureVerdict ask(const PictureQuestion& question);

    // Whether the question is written among the progress lines (which must
    // then end the step's line first), rather than on a screen of its own.
    bool asksBetweenLines() const { return !answers_.isTerminal(); }
    // How many pictures were asked about.
    std::size_t asked() const { return asked_; }

private:
    PictureVerdict askOnTerminal(const PictureQuestion& question);
    PictureVerdict askInLines(const PictureQuestion& question);

    AnswerSource& answers_;
    sim::view::LiveView* const liveView_;
    std::FILE* const out_;
    std::size_t asked_ = 0;
};

// For the end of a run that asked all it had to: answers given ahead that
// no question took, said as such ("1 answer on standard input was not used
// ("n"): 2 pictures were asked about"); empty when there were none.
std::string unusedAnswersText(const UnusedAnswers& unused, std::size_t asked);

// What the verdict makes of the step: its picture's state and note, and a
// step whose picture differs fails with the reason "differs".  Quit, the
// input's end and a stop leave the picture owed.
void recordVerdict(const PictureVerdict& verdict, StepResult& result);

// For the run's end: why the answers ended it early ("the operator quit at
// step 3", "... at step 3 of panel 2 (A17)"), empty when they did not.
// `step` is the step's plan number.
std::string abortReason(const PictureVerdict& verdict, int step, const std::string& panel = {});

}  // namespace kelvo_check

#endif
