#include "tools/kelvo-check/steps.h"

#include "sim/display/command_set.h"
#include "tools/kelvo-check/command_text.h"

#include <algorithm>

namespace kelvo_check {
namespace {

using sim::display::kCommandSet;

constexpr int kWriteModes[] = {WR_REPLACE, WR_COMPLEMENT, WR_CLEAR, WR_SET};
constexpr const char* kWriteModeNames[] = {"REPLACE", "COMPLEMENT", "CLEAR", "SET"};
constexpr const char* kWriteModeSlugs[] = {"replace", "complement", "clear", "set"};

// Letters that no command of the set begins with, for the unknown command.
constexpr std::string_view kUnknownLetters = "XQ";
static_assert(std::none_of(kCommandSet.begin(), kCommandSet.end(),
                           [](const auto& c) { return c.letters.substr(0, 1) == kUnknownLetters.substr(0, 1); }),
              "the unknown command must be unknown");

std::string textPosition() { return command(CMD_QUERY_TEXTPOS); }

// A clean screen, the text cursor home, default fonts, magnification and
// write modes, the graphics position home and cursor mode 1 (as the console
// starts it): the built-in display's state at power-on, which the check's
// own display starts from.
std::string cleanStart() {
    // No query is among these, so the prefix adds no reply to the step it is put before.
    return command(CMD_GC) + command(CMD_TH) + command(CMD_TF, 0) + command(CMD_TM, WR_REPLACE) + command(CMD_GF, 0) +
           command(CMD_GZ, 1, 1) + command(CMD_GM, WR_REPLACE) + command(CMD_GH) + command(CMD_CURSOR, 1);
}

class StepList {
public:
    // The steps of `group` from here on; the first of them starts clean
    // when `clean`, and each leaves a picture to compare when `draws`.
    void beginGroup(Group group, bool clean, bool draws) {
        group_ = group;
        clean_ = clean;
        groupClean_ = clean;
        draws_ = draws;
        context_.clear();
    }
    // What the steps added from here on depend on of the steps before them
    // in the group, for their prelude.
    void setContext(std::string bytes) { context_ = std::move(bytes); }
    // `slug`: with the group's id, the step's id; never to change with the
    // step's title.
    Step& add(std::string_view slug, std::string name, std::string purpose, std::string bytes) {
        Step step;
        step.group = group_;
        step.id = std::string(groupId(group_)) + "." + std::string(slug);
        step.number = int(steps_.size()) + 1;
        step.name = std::move(name);
        step.purpose = std::move(purpose);
        if (clean_) bytes = cleanStart() + bytes;
        else step.prelude = (groupClean_ ? cleanStart() : std::string()) + context_;
        step.bytes = std::move(bytes);
        step.draws = draws_;
        clean_ = false;
        steps_.push_back(std::move(step));
        return steps_.back();
    }
    std::vector<Step> take() { return std::move(steps_); }

private:
    Group group_ = Group::kLink;
    bool clean_ = false;
    bool groupClean_ = false;
    bool draws_ = false;
    std::string context_;
    std::vector<Step> steps_;
};

void linkSteps(StepList& list) {
    list.beginGroup(Group::kLink, false, false);
    list.add("version", "version (?V)",
             "Asks for the firmware version. The reply must come within the reply limit, as a well-formed reply "
             "to ?V whose answer is printable text; the version itself is the panel's own.",
             command(CMD_QUERY_VERSION));
}

struct FontRow {
    int font;
    const char* slug;
    const char* cell;
    int column;
    int row;
};

// Each text step starts from a clear screen of its own, so that its picture
// holds only its own drawing and is compared with the panel at a glance.
// GC clears the picture memory alone: every step places the text cursor
// itself before it writes, and no T?P depends on an earlier step's text.
void textSteps(StepList& list) {
    list.beginGroup(Group::kText, true, true);
    const std::string clear = command(CMD_GC);
    // As the text demonstration page lays them out: the plain fonts from
    // column 1 and the bold ones from column 15 of rows 1 to 4, each row in
    // lines of its own font, so that each label stands where it would on
    // that page.
    constexpr FontRow kFonts[] = {
        {0, "font-0", "8x8", 1, 1},       {1, "font-1", "8x10", 1, 2},
        {2, "font-2", "8x14", 1, 3},      {3, "font-3", "8x16", 1, 4},
        {5, "font-5", "8x8 bold", 15, 1}, {6, "font-6", "8x10 bold", 15, 2},
        {7, "font-7", "8x14 bold", 15, 3}, {8, "font-8", "8x16 bold", 15, 4},
    };
    for (const auto& f : kFonts) {
        const std::string label = "Font " + std::to_string(f.font) + " Ag12";
        list.add(f.slug, "font " + std::to_string(f.font) + " (" + f.cell + ")",
                 "On a clear screen, font " + std::to_string(f.font) + " (" + f.cell + "): TF, the cursor to column " +
                     std::to_string(f.column) + ", row " + std::to_string(f.row) + " of that font, the label \"" +
                     label + "\"; T?P must give the cell after the label.",
                 clear + command(CMD_TF, f.font) + command(CMD_TP, f.column, f.row) + label + textPosition());
    }

    list.add("cursor-placement", "cursor placement (TP, TH)",
             "On a clear screen in font 0: TP 30,8, TP 12,5 and TH, each followed by T?P, which must give that "
             "place, and a \"+\" written there.",
             clear + command(CMD_TF, 0) + command(CMD_TP, 30, 8) + textPosition() + "+" +
                 command(CMD_TP, 12, 5) + textPosition() + "+" + command(CMD_TH) + textPosition() + "+");
    list.add("cursor-movement", "cursor movement (CR, LF, CR LF)",
             "On a clear screen, text from column 3 of row 2, then CR, LF and CR LF, each ending one line (CR LF "
             "only one); T?P after each.",
             clear + command(CMD_TP, 3, 2) + "ab" + textPosition() + "\r" + textPosition() + "cd\n" + textPosition() +
                 "ef\r\n" + textPosition());
    list.add("backspace", "backspace",
             "On a clear screen, \"abcd\" from column 20 of row 2, then two backspaces, which blank \"cd\" and step "
             "back; T?P must give column 22.",
             clear + command(CMD_TP, 20, 2) + "abcd\b\b" + textPosition());
    list.add("line-wrap", "line end wraps to the next line",
             "On a clear screen, \"wxyz12\" from column 27 of row 6: the line ends after column 30 and \"12\" goes "
             "to the start of row 7; T?P must give column 3, row 7.",
             clear + command(CMD_TP, 27, 6) + "wxyz12" + textPosition());

    // The band covers the lower half of row 8's cells, so that each mode
    // shows on lit and dark pixels alike.
    std::string modes = clear + command(CMD_GP, 0, 0) + command(CMD_GFR, 239, 3);
    constexpr const char* kLabels[] = {"Repl", "Compl", "Clear", "Set"};
    constexpr int kColumns[] = {1, 8, 15, 23};
    for (int i = 0; i < 4; ++i)
        modes += command(CMD_TM, kWriteModes[i]) + command(CMD_TP, kColumns[i], 8) + kLabels[i];
    list.add("write-modes", "text write modes",
             "On a clear screen, a lit band over the lower half of row 8, then a word in each text write mode "
             "(TM 0 REPLACE, 1 COMPLEMENT, 2 CLEAR, 3 SET) across it; T?P must give column 26, row 8.",
             modes + command(CMD_TM, WR_REPLACE) + textPosition());
}

// One column of 40 pixels for each drawing command, all crossing the edge
// of a lit lower half, so that each write mode shows on lit and dark
// pixels alike.
struct Drawing {
    const char* slug;
    const char* name;
    std::string (*bytes)(int modeIndex);
};

// Graphics y counts up from the bottom of the screen, so the lit half is y 0 to 31, and lines
// between y 8 and 56 cross its edge.
std::string lineDrawing(int) {
    return command(CMD_GP, 4, 8) + command(CMD_GL, 20, 56) + command(CMD_GL, 36, 8) + command(CMD_GL, 4, 40);
}
std::string rectangleDrawing(int) { return command(CMD_GP, 44, 8) + command(CMD_GR, 75, 56); }
std::string filledRectangleDrawing(int) { return command(CMD_GP, 84, 8) + command(CMD_GFR, 115, 56); }
std::string circleDrawing(int) { return command(CMD_GP, 140, 32) + command(CMD_GK, 18); }
std::string ellipseDrawing(int) { return command(CMD_GP, 180, 32) + command(CMD_GE, 17, 24); }
std::string textDrawing(int modeIndex) {
    // Another font and magnification in each mode.
    constexpr int kFont[] = {0, 5, 1, 3};
    constexpr int kMagH[] = {1, 2, 2, 1};
    constexpr int kMagV[] = {1, 2, 3, 2};
    return command(CMD_GF, kFont[modeIndex]) + command(CMD_GZ, kMagH[modeIndex], kMagV[modeIndex]) +
           command(CMD_GP, 204, 24) + command(CMD_GT, "Ab");
}

constexpr Drawing kDrawings[] = {
    {"line", "line", lineDrawing},
    {"rectangle", "rectangle", rectangleDrawing},
    {"filled-rectangle", "filled rectangle", filledRectangleDrawing},
    {"circle", "circle", circleDrawing},
    {"ellipse", "ellipse", ellipseDrawing},
    {"text", "graphics text", textDrawing},
};

void graphicsSteps(StepList& list) {
    list.beginGroup(Group::kGraphics, true, true);
    for (int m = 0; m < 4; ++m) {
        const std::string mode = kWriteModeNames[m];
        // Each mode's drawings cross the edge of a lit lower half, drawn in
        // REPLACE before the mode is set: what a drawing of the mode run on
        // its own is drawn over too.
        const std::string litHalf = command(CMD_GC) + command(CMD_GM, WR_REPLACE) + command(CMD_GP, 0, 0) +
                                    command(CMD_GFR, 239, 31) + command(CMD_GM, kWriteModes[m]);
        list.setContext({});  // the mode's first drawing sets it up itself
        for (const auto& drawing : kDrawings) {
            std::string bytes;
            std::string purpose;
            if (&drawing == &kDrawings[0]) {
                bytes = litHalf;
                purpose = "A clear screen with its lower half lit (GfR in REPLACE), then GM " + std::to_string(m) +
                          " and ";
            } else {
                purpose = "In " + mode + ": ";
            }
            bytes += drawing.bytes(m) + textPosition();
            purpose += std::string(drawing.name) + " in " + mode +
                       " across the edge of the lit half; compare the panel with the picture. T?P must still give "
                       "column 1, row 1: graphics leave the text cursor alone.";
            list.add(std::string(drawing.slug) + "-" + kWriteModeSlugs[m], std::string(drawing.name) + ", " + mode,
                     purpose, bytes);
            list.setContext(litHalf);
        }
    }
    list.setContext({});
    list.add("clear-and-home", "clear (GC) and home (GH)",
             "GC clears the screen, GH puts the graphics position at 0,0, from where GL draws the diagonal to 239,63 "
             "in REPLACE; T?P must give column 1, row 1.",
             command(CMD_GC) + command(CMD_GM, WR_REPLACE) + command(CMD_GP, 100, 30) + command(CMD_GH) +
                 command(CMD_GL, 239, 63) + textPosition());
}

void cursorModeSteps(StepList& list) {
    list.beginGroup(Group::kCursorModes, true, true);
    constexpr const char* kModes[] = {
        "no cursor",
        "blinking, at the text cursor",
        "steady, at the text cursor",
        "blinking cross, at the graphics position",
        "steady cross, at the graphics position",
        "blinking text cursor, at the graphics position",
        "steady text cursor, at the graphics position",
    };
    const std::string scene = command(CMD_TP, 1, 1) + "text cursor: col 14, row 4" + command(CMD_TP, 1, 2) +
                              "graphics: 180,20" + command(CMD_TP, 14, 4) + command(CMD_GP, 180, 20);
    list.setContext(scene);  // mode 0's step, the first, sets it up itself
    for (int mode = 0; mode <= 6; ++mode) {
        list.add("mode-" + std::to_string(mode), std::to_string(mode) + " (" + kModes[mode] + ")",
                 "!C " + std::to_string(mode) + ": the panel should show " + kModes[mode] +
                     " (text cursor at column 14, row 4; graphics position 180,20). T?P must give column 14, row 4.",
                 (mode == 0 ? scene : std::string()) + command(CMD_CURSOR, mode) + textPosition());
    }
}

void lineRateSteps(StepList& list) {
    list.beginGroup(Group::kLineRate, true, true);
    // Every byte of a page moves the text cursor by one cell, and a page is
    // one cell short of the screen, so the T?P after it shows any loss of 1
    // to 239 of its bytes.  No line ends: a lost byte before one would not
    // show.
    constexpr int kPages = 8;
    constexpr int kCells = 30 * 8 - 1;
    static constexpr std::string_view kFill = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string bytes = command(CMD_TF, 0);
    for (int page = 1; page <= kPages; ++page) {
        std::string text = "Page " + std::to_string(page) + " of " + std::to_string(kPages) + ": ";
        for (std::size_t i = 0; text.size() < kCells; ++i) text += kFill[(i + std::size_t(page) * 7) % kFill.size()];
        bytes += command(CMD_TH) + text + textPosition();
    }
    list.add("pages", std::to_string(kPages) + " pages of text at the full rate",
             std::to_string(kPages) + " pages, each TH and " + std::to_string(kCells) +
                 " characters in font 0, sent back to back at the line's full rate with a T?P after each page. "
                 "Every character moves the cursor by one cell, so each T?P must give column 30, row 8: a lost "
                 "byte shows as another place or a missing reply.",
             bytes);
}

void recoverySteps(StepList& list) {
    list.beginGroup(Group::kRecovery, true, true);
    // GP with one of its two numbers cut off.
    std::string malformed = command(CMD_GP, 12, 34);
    malformed.erase(malformed.find(','), malformed.find(';') - malformed.find(','));
    list.add("malformed-command", "malformed command, then a query",
             "\"" + malformed.substr(1) + "\" (GP with one number) after TP 5,3, then \"ok\": the display must "
                 "skip the broken command and still write the text; T?P must give column 7, row 3.",
             command(CMD_TP, 5, 3) + malformed + "ok" + textPosition());
    const std::string unknown = std::string(ESC_S) + std::string(kUnknownLetters) + "5;";
    list.add("unknown-command", "unknown command, then a query",
             "\"" + unknown.substr(1) + "\", a command the display does not have, after TP 5,4, then \"ok\"; T?P "
                 "must give column 7, row 4.",
             command(CMD_TP, 5, 4) + unknown + "ok" + textPosition());
}

void eepromSteps(StepList& list) {
    list.beginGroup(Group::kEeprom, false, false);
    list.add("free-bytes", "free bytes (E?F)",
             "Asks for the free EEPROM bytes: a well-formed reply to E?F whose answer is a decimal number no larger "
             "than the EEPROM; the number itself is the panel's own.",
             command(CMD_QUERY_EEFREE));
    list.add("erase", "erase (EE)", "Erases the EEPROM: ACK must come within the erase limit.", command(CMD_ERASE))
        .needsErase = true;
    Step& allFree = list.add("all-free-after-erase", "all free after the erase (E?F)",
                             "After the erase every byte of the EEPROM must be free: E?F is compared exactly.",
                             command(CMD_QUERY_EEFREE));
    allFree.needsErase = true;
    // All free is known only after an erase, and the erase's answer must
    // come before E?F is sent.
    allFree.comesAfter = "eeprom.erase";
    allFree.eepromFreeKnown = true;
}

}  // namespace

// groupId() and groupTitle() use the enum value as an index, so a row out of place would give
// another group's name; this stops the build instead.
static_assert([] {
    for (std::size_t i = 0; i < kGroupNames.size(); ++i)
        if (static_cast<std::size_t>(kGroupNames[i].group) != i) return false;
    return true;
}(), "kGroupNames in Group order");

std::optional<Group> groupById(std::string_view id) {
    // Matches the id exactly: "cursor-modes" is found, while the title "cursor modes" gives
    // nullopt.
    for (const auto& g : kGroupNames)
        if (g.id == id) return g.group;
    return std::nullopt;
}

std::string_view groupId(Group group) { return kGroupNames[static_cast<std::size_t>(group)].id; }
std::string_view groupTitle(Group group) { return kGroupNames[static_cast<std::size_t>(group)].title; }

std::string stepTitle(const Step& step) { return std::string(groupTitle(step.group)) + ": " + step.name; }

// Formed once, by whichever thread asks first: forming every command of
// the plan costs more than all the rest of a short run's start.
const std::vector<Step>& checkSteps() {
    static const std::vector<Step> plan = [] {
        StepList list;
        linkSteps(list);
        textSteps(list);
        graphicsSteps(list);
        cursorModeSteps(list);
        lineRateSteps(list);
        recoverySteps(list);
        eepromSteps(list);
        return list.take();
    }();
    return plan;
}

std::size_t planSize() { return checkSteps().size(); }

std::optional<Step> stepById(std::string_view id) {
    for (const Step& step : checkSteps())
        if (step.id == id) return step;
    return std::nullopt;
}

bool StepChoice::takes(const Step& step) const {
    return everything() || groups.count(step.group) > 0 || ids.count(step.id) > 0;
}

std::vector<Step> chooseSteps(const StepChoice& choice) {
    StepChoice with = choice;
    std::vector<Step> plan = checkSteps();
    for (auto at = plan.rbegin(); at != plan.rend(); ++at)
        if (with.takes(*at) && !at->comesAfter.empty() && !with.everything()) with.ids.insert(at->comesAfter);
    std::vector<Step> chosen;
    int lastTaken = 0;
    for (Step& step : plan) {
        if (!with.takes(step)) continue;
        if (step.number != lastTaken + 1) step.bytes = step.prelude + step.bytes;
        lastTaken = step.number;
        chosen.push_back(std::move(step));
    }
    return chosen;
}

}  // namespace kelvo_check
