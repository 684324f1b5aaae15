// The modes that the operator has chosen, kept for the whole run.  The display
// is never asked for them; these are the values last sent to it.
#ifndef ZADEVAZAD_STATE_MODE_STATE_H
#define ZADEVAZAD_STATE_MODE_STATE_H

#include <stdint.h>

extern int16_t currentCursor;  // 0..6, stepped by F3
extern int16_t currentWrMode;  // 0..3, stepped by F4, restored by the bar graph
extern int16_t currentBar;     // 0..100 in steps of 5, moved by Up and Down

#endif
