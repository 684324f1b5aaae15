// SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the check to end: the handler
// only notes the first such signal and makes a pipe readable, which every
// wait of the check watches, so the check ends within a second, its device
// given its own settings back.  An abort of the run (the operator's quit,
// the answers' end) makes the same pipe readable without a signal, so that
// it ends every wait of every panel as fast.  SIGPIPE is ignored (a peer
// that goes away is seen on the socket).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STOP_SIGNALS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STOP_SIGNALS_H

namespace kelvo_check {

// False when the pipe cannot be made.
bool installStopSignals();
// Readable once a stop was asked for (never read: it stays readable).
int stopFd();
// Makes stopFd() readable: the run is aborted.  stopSignal() stays as it was.
void stopEveryWait();
// The first signal that asked for the stop; 0 for none.
int stopSignal();

}  // namespace kelvo_check

#endif
