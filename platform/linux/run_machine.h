// The simulated PC of the program's run: composed from the environment's
// choice of ports on the first port access, on the program's thread (which
// becomes the one that interrupts enter), so that a run that never opens a
// port (the syntax text) connects nothing.
//
// Its end has two forms, and the end of the run (run_end.h) makes sure that
// exactly one of them runs, once:
//  - shutDownRunMachine(), on the program's thread after it released its
//    port: the line clock stops, every far end finishes within its bound
//    and goes;
//  - powerOffRunMachine(), on another thread while the program is stuck
//    somewhere: the chips freeze for good, the clock stops, the far ends
//    close and go.
// The PC itself is never destroyed: the program's thread may still be inside
// it until the process ends.
#ifndef ZADEVAZAD_PLATFORM_LINUX_RUN_MACHINE_H
#define ZADEVAZAD_PLATFORM_LINUX_RUN_MACHINE_H

namespace plat {

// Lets the processor side of the door build the machine on first use.
void offerRunMachine();

// The program's thread, with nothing to do until a key comes: sleeps in the
// machine's idle without its bound (keeping the line meanwhile), until an
// interrupt entry or wakeRunMachine().  False at once when no machine runs.
bool idleRunMachineUntilWoken();
// Any thread, any context: ends that sleep (a key came, a break was asked).
void wakeRunMachine();

// Both: false when a far end lost what it had to keep (true when no machine
// was ever built).
bool shutDownRunMachine();
bool powerOffRunMachine();

}  // namespace plat

#endif
