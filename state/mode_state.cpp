/*
 * Sets the modes' starting values, before any key changes them.
 */
#include "state/mode_state.h"

int16_t currentCursor = 1;
int16_t currentWrMode = 0;
int16_t currentBar = 50;
