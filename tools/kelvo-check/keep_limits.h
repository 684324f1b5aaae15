// How much of what a panel sends one step keeps, so that a panel that
// floods the line leaves the check small and its reports bounded: the bytes
// received that go into the step's trace (the rest only counted), the
// trace's lines and text, the unexpected items it remembers, the bytes of a
// run of stray bytes it quotes, and the reasons it lists.
//
// Each bound holds for the whole run: its budget is shared among every step
// of every panel, so each panel's share shrinks as panels are added, within
// what one step may keep at most and the least that still shows what went
// wrong.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_KEEP_LIMITS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_KEEP_LIMITS_H

#include <algorithm>
#include <cstddef>

namespace kelvo_check {

struct KeepLimits {
    std::size_t keptBytes = 8192;
    std::size_t traceLines = 2000;
    std::size_t traceText = 16 * 1024;
    std::size_t replyItems = 256;
    std::size_t itemBytes = 64;
    std::size_t problems = 32;

    // A step's share of a run of `panels` panels of `steps` steps each.
    static KeepLimits forRun(std::size_t panels, std::size_t steps) {
        const std::size_t all = std::max<std::size_t>(panels, 1) * std::max<std::size_t>(steps, 1);
        const auto share = [all](std::size_t run, std::size_t least, std::size_t most) {
            return std::clamp(run / all, least, most);
        };
        const KeepLimits most;
        KeepLimits k;
        k.keptBytes = share(kRunKeptBytes, 256, most.keptBytes);
        k.traceLines = share(kRunTraceLines, 32, most.traceLines);
        k.traceText = share(kRunTraceText, 512, most.traceText);
        k.replyItems = share(kRunReplyItems, 8, most.replyItems);
        k.itemBytes = share(kRunItemBytes, 16, most.itemBytes);
        k.problems = share(kRunProblems, 3, most.problems);
        return k;
    }

    // The whole run's budgets.
    static constexpr std::size_t kRunKeptBytes = 416 * 1024;
    static constexpr std::size_t kRunTraceLines = 52 * 1000;
    static constexpr std::size_t kRunTraceText = 416 * 1024;
    static constexpr std::size_t kRunReplyItems = 4096;
    static constexpr std::size_t kRunItemBytes = 52 * 64;
    static constexpr std::size_t kRunProblems = 52 * 32;
};

}  // namespace kelvo_check

#endif
