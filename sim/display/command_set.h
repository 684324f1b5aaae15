// The display's command language: the letters of each command, how many
// decimal parameters it takes, and whether text up to EOT follows.  Shared by
// the display and by anything else that decodes the line.
#ifndef ZADEVAZAD_SIM_DISPLAY_COMMAND_SET_H
#define ZADEVAZAD_SIM_DISPLAY_COMMAND_SET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sim::display {

inline constexpr uint8_t kEsc = 0x1B;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kParamSeparator = ',';
inline constexpr uint8_t kParamEnd = ';';

// The screen that coordinates address: x from 0 at the left, y from 0 at the bottom.
inline constexpr int kScreenWidth = 240;
inline constexpr int kScreenHeight = 64;

enum class CommandId : uint8_t {
    GP, GL, GR, GfR, GK, GE, GF, GZ, GT, GM, GC, GH,
    TF, TP, TM, TH, TC, TQueryP,
    SetCursor, Demo,
    QueryVersion, EQueryF, EE,
};

inline constexpr std::size_t kMaxParams = 2;

struct CommandSyntax {
    CommandId id;
    std::string_view letters;
    uint8_t paramCount;
    bool textUntilEot;
};

// In CommandId order.
inline constexpr std::array kCommandSet = {
    CommandSyntax{CommandId::GP, "GP", 2, false},
    CommandSyntax{CommandId::GL, "GL", 2, false},
    CommandSyntax{CommandId::GR, "GR", 2, false},
    CommandSyntax{CommandId::GfR, "GfR", 2, false},
    CommandSyntax{CommandId::GK, "GK", 1, false},
    CommandSyntax{CommandId::GE, "GE", 2, false},
    CommandSyntax{CommandId::GF, "GF", 1, false},
    CommandSyntax{CommandId::GZ, "GZ", 2, false},
    CommandSyntax{CommandId::GT, "GT", 0, true},
    CommandSyntax{CommandId::GM, "GM", 1, false},
    CommandSyntax{CommandId::GC, "GC", 0, false},
    CommandSyntax{CommandId::GH, "GH", 0, false},
    CommandSyntax{CommandId::TF, "TF", 1, false},
    CommandSyntax{CommandId::TP, "TP", 2, false},
    CommandSyntax{CommandId::TM, "TM", 1, false},
    CommandSyntax{CommandId::TH, "TH", 0, false},
    CommandSyntax{CommandId::TC, "TC", 0, false},
    CommandSyntax{CommandId::TQueryP, "T?P", 0, false},
    CommandSyntax{CommandId::SetCursor, "!C", 1, false},
    CommandSyntax{CommandId::Demo, "!D", 0, false},
    CommandSyntax{CommandId::QueryVersion, "?V", 0, false},
    CommandSyntax{CommandId::EQueryF, "E?F", 0, false},
    CommandSyntax{CommandId::EE, "EE", 0, false},
};

inline constexpr std::size_t kCommandCount = kCommandSet.size();

constexpr const CommandSyntax& syntaxOf(CommandId id) { return kCommandSet[static_cast<std::size_t>(id)]; }

constexpr bool commandSetIsInIdOrder() {
    for (std::size_t i = 0; i < kCommandCount; ++i)
        if (static_cast<std::size_t>(kCommandSet[i].id) != i) return false;
    return true;
}
static_assert(commandSetIsInIdOrder());

}  // namespace sim::display

#endif
