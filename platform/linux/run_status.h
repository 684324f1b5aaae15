// The exit status of the run as it stands, kept for every way out, the
// watchdog's included (which reads it in a signal handler):
//  - a signal ended the run: 128 + its number, whatever else happened;
//  - otherwise something of the run was lost (standard output refused, or
//    not taken within the end's bound; a far end that could not keep what it
//    had to): 1;
//  - otherwise the program's own status: main's, which PlatEnding gives
//    ahead (0 after F10, 1 when the program failed, or promised a loss of
//    its own, such as bytes it could not send).
#ifndef ZADEVAZAD_PLATFORM_LINUX_RUN_STATUS_H
#define ZADEVAZAD_PLATFORM_LINUX_RUN_STATUS_H

namespace plat {

void keepProgramStatus(int status) noexcept;
// The signal that ends the run; the first one counts.
void keepEndingSignal(int sig) noexcept;
void noteLoss() noexcept;

// Async-signal-safe.
int runStatus() noexcept;

}  // namespace plat

#endif
