#include "channel/comm.h"
#include "channel/commands.h"
#include "state/mode_state.h"
#include "demo/demo.h"
#include "platform.h"

void Bargraph(int16_t prozent)
{
    const int16_t BarPosX = 20;    // left edge of the bar
    const int16_t BarPosY = 11;    // base of the bar
    const int16_t BarWidth = 15;   // to the right edge at x = 35
    const int16_t BarHeight = 50;  // to the top of a full bar at y = 61

    // 16-bit arithmetic throughout, as on the PC: the product is truncated to
    // 16 bits and the division truncates toward zero.
    int16_t val = (int16_t)((int16_t)(BarHeight * prozent) / 100);

    printfComm(CMD_GM, WR_REPLACE);
    printfComm(CMD_GP, BarPosX - 2, BarPosY - 2);
    printfComm(CMD_GR, BarPosX + BarWidth + 2, BarPosY + BarHeight + 2);
    // Clear above the fill line first, so the filled part wins where they meet.
    if (val < BarHeight) {
        printfComm(CMD_GM, WR_CLEAR);
        printfComm(CMD_GP, BarPosX, BarPosY + val);
        printfComm(CMD_GFR, BarPosX + BarWidth, BarPosY + BarHeight);
    }
    if (val > 0) {
        printfComm(CMD_GM, WR_REPLACE);
        printfComm(CMD_GP, BarPosX, BarPosY);
        printfComm(CMD_GFR, BarPosX + BarWidth, BarPosY + val);
    }
    printfComm(CMD_TF, 0);
    printfComm(CMD_TP, 2, 8);
    printfComm("%3d%%", prozent);
    printfComm(CMD_GM, currentWrMode);
}

void barUp(void)
{
    currentBar += 5;
    if (currentBar > 100)
        currentBar = 0;
    Bargraph(currentBar);
    PlatPrintf("Bar: %3d%%\n", currentBar);
}

void barDown(void)
{
    currentBar -= 5;
    if (currentBar < 0)
        currentBar = 100;
    Bargraph(currentBar);
    PlatPrintf("Bar: %3d%%\n", currentBar);
}
