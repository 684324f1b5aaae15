// Fixed drawings: the bar graph with its Up and Down keys, and the two
// demonstration pages.
#ifndef ZADEVAZAD_DEMO_DEMO_H
#define ZADEVAZAD_DEMO_DEMO_H

#include <stdint.h>

// Draws the whole bar graph for prozent (0..100) and leaves the graphics
// write mode at currentWrMode.
void Bargraph(int16_t prozent);

// Up and Down: move currentBar by 5 with wrap-around, draw, report it.
void barUp(void);
void barDown(void);

// F7 and F8.
void graphicsDemoPage(void);
void textDemoPage(void);

#endif
