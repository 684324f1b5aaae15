#include <stddef.h>
#include <stdint.h>

#include "channel/comm.h"
#include "channel/commands.h"
#include "demo/demo.h"

namespace {

// One step of a page: a command with up to two numbers, or a text.  A step
// with text sends it through fmt's single %s (GT, or plain display text), so
// a label goes out exactly as written.
struct Step {
    const char* fmt;
    int16_t a;
    int16_t b;
    const char* text;
};

const char PLAIN_TEXT[] = "%s";  // display text, not a command

const Step graphicsPage[] = {
    {CMD_GP, 0, 0, nullptr},  // screen frame
    {CMD_GR, 239, 63, nullptr},
    {CMD_GP, 8, 45, nullptr},  // title, wide
    {CMD_GZ, 2, 1, nullptr},
    {CMD_GF, 8, 0, nullptr},
    {CMD_GT, 0, 0, "GRAPHIK"},
    {CMD_GP, 3, 46, nullptr},  // frame around the title
    {CMD_GR, 122, 61, nullptr},
    {CMD_GP, 8, 17, nullptr},  // first word in its circle
    {CMD_GZ, 1, 1, nullptr},
    {CMD_GF, 5, 0, nullptr},
    {CMD_GT, 0, 0, "Zoka"},
    {CMD_GP, 22, 21, nullptr},
    {CMD_GK, 18, 0, nullptr},
    {CMD_GP, 56, 17, nullptr},  // second word in its ellipse
    {CMD_GT, 0, 0, "Vellaxon"},
    {CMD_GP, 87, 21, nullptr},
    {CMD_GE, 40, 11, nullptr},
    {CMD_GP, 222, 5, nullptr},  // axes as one stroke, x then y
    {CMD_GL, 138, 5, nullptr},
    {CMD_GL, 138, 61, nullptr},
    {CMD_GL, 136, 57, nullptr},  // y arrowhead
    {CMD_GP, 138, 61, nullptr},
    {CMD_GL, 140, 57, nullptr},
    {CMD_GP, 222, 5, nullptr},  // x arrowhead
    {CMD_GL, 218, 3, nullptr},
    {CMD_GP, 222, 5, nullptr},
    {CMD_GL, 218, 7, nullptr},
    {CMD_GP, 128, 54, nullptr},  // axis labels
    {CMD_GT, 0, 0, "U"},
    {CMD_GP, 224, 2, nullptr},
    {CMD_GT, 0, 0, "t"},
    {CMD_GP, 142, 5, nullptr},  // five bars on the x axis
    {CMD_GFR, 152, 50, nullptr},
    {CMD_GP, 157, 5, nullptr},
    {CMD_GFR, 167, 20, nullptr},
    {CMD_GP, 172, 5, nullptr},
    {CMD_GFR, 182, 30, nullptr},
    {CMD_GP, 187, 5, nullptr},
    {CMD_GFR, 197, 45, nullptr},
    {CMD_GP, 202, 5, nullptr},
    {CMD_GFR, 212, 40, nullptr},
};

// Each line: a plain font from column 1, its bold form from column 15.
const Step textPage[] = {
    {CMD_TF, 0, 0, nullptr}, {CMD_TP, 1, 1, nullptr},  {PLAIN_TEXT, 0, 0, "Font 0 (8x8)"},
    {CMD_TF, 5, 0, nullptr}, {CMD_TP, 15, 1, nullptr}, {PLAIN_TEXT, 0, 0, "F.5 (8x8, fett)"},
    {CMD_TF, 1, 0, nullptr}, {CMD_TP, 1, 2, nullptr},  {PLAIN_TEXT, 0, 0, "Font 1 (8x10)"},
    {CMD_TF, 6, 0, nullptr}, {CMD_TP, 15, 2, nullptr}, {PLAIN_TEXT, 0, 0, "F.6 (8x10, fett)"},
    {CMD_TF, 2, 0, nullptr}, {CMD_TP, 1, 3, nullptr},  {PLAIN_TEXT, 0, 0, "Font 2 (8x14)"},
    {CMD_TF, 7, 0, nullptr}, {CMD_TP, 15, 3, nullptr}, {PLAIN_TEXT, 0, 0, "F.7 (8x14, fett)"},
    {CMD_TF, 3, 0, nullptr}, {CMD_TP, 1, 4, nullptr},  {PLAIN_TEXT, 0, 0, "Font 3 (8x16)"},
    {CMD_TF, 8, 0, nullptr}, {CMD_TP, 15, 4, nullptr}, {PLAIN_TEXT, 0, 0, "F.8 (8x16, fett)"},
};

void sendSteps(const Step* steps, size_t count)
{
    for (size_t n = 0; n < count; n++) {
        const Step& s = steps[n];
        if (s.text != nullptr)
            printfComm(s.fmt, s.text);
        else
            printfComm(s.fmt, s.a, s.b);  // a one-number command ignores b
    }
}

}  // namespace

void graphicsDemoPage(void)
{
    sendSteps(graphicsPage, sizeof graphicsPage / sizeof graphicsPage[0]);
}

void textDemoPage(void)
{
    sendSteps(textPage, sizeof textPage / sizeof textPage[0]);
}
