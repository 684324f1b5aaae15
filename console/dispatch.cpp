#include <stddef.h>

#include "console/actions.h"
#include "console/console.h"
#include "demo/demo.h"
#include "platform.h"

namespace {

// One row per extended key code that does something.  A row without an action
// (Left, Right, F10) is known and silent; ends marks the key that stops the
// program.
struct KeyAction {
    uint8_t code;
    void (*action)(void);
    int16_t ends;
};

const KeyAction keyActions[] = {
    {0x3B, showHelp, 0},          // F1
    {0x3C, clearDisplay, 0},      // F2
    {0x3D, nextCursorMode, 0},    // F3
    {0x3E, nextWriteMode, 0},     // F4
    {0x3F, askVersion, 0},        // F5
    {0x40, askFreeEeprom, 0},     // F6
    {0x41, graphicsDemoPage, 0},  // F7
    {0x42, textDemoPage, 0},      // F8
    {0x43, startDisplayDemo, 0},  // F9
    {0x44, nullptr, 1},           // F10
    {0x48, barUp, 0},             // Up
    {0x4B, nullptr, 0},           // Left
    {0x4D, nullptr, 0},           // Right
    {0x50, barDown, 0},           // Down
    {0x58, askTextCursor, 0},     // Shift+F5
    {0x59, eraseEeprom, 0},       // Shift+F6
};

}  // namespace

int16_t dispatchKey(int16_t code)
{
    for (size_t n = 0; n < sizeof keyActions / sizeof keyActions[0]; n++) {
        if (keyActions[n].code == code) {
            if (keyActions[n].action != nullptr)
                keyActions[n].action();
            return keyActions[n].ends;
        }
    }
    // The prefix shows as 0x00 whichever of the two came in.
    PlatPrintf("Unsupported key 0x00 0x%02X\n", code);
    return 0;
}
