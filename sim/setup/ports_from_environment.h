// The serial ports of the simulated PC as the environment asks for them:
// which of COM1..COM4 have a UART, and what sits at the far end of each
// (ZADEVAZAD_COM1..4, with the built-in display's picture and view settings
// and the line trace).  Kept apart from the PC and from the console, so that
// both stay free of the choices a user makes.
#ifndef ZADEVAZAD_SIM_SETUP_PORTS_FROM_ENVIRONMENT_H
#define ZADEVAZAD_SIM_SETUP_PORTS_FROM_ENVIRONMENT_H

namespace sim {

class Pc;

// Fits the UARTs into `pc` (before it starts).  Every far end, and the trace
// they share, opens when the program first uses its port, on a thread of its
// own (see far_ends.h): a port never touched holds no device, connection or
// file, and the line clock never waits for one to open.  `interactive`: a
// person watches the console (its input is a terminal), so the built-in
// display shows its screen live on a free loopback port unless
// ZADEVAZAD_VIEW says otherwise.
void fitPortsFromEnvironment(Pc& pc, bool interactive = false);

}  // namespace sim

#endif
