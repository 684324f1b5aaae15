// How the tools hear the signals that steer them: a handler may do next to
// nothing safely, so it only puts a byte into a pipe that the tool's waits
// watch, and the tool acts on it in its own time.
#ifndef ZADEVAZAD_TOOLS_COMMON_SIGNAL_PIPE_H
#define ZADEVAZAD_TOOLS_COMMON_SIGNAL_PIPE_H

#include <initializer_list>

namespace tools {

// Makes `fds` a non-blocking pipe and has `handler` take `signals`, with
// interrupted system calls restarted.  SIGPIPE is ignored: a peer that goes
// away is seen on its socket.  False when the pipe cannot be made.
bool installSignalPipe(int (&fds)[2], void (*handler)(int), std::initializer_list<int> signals);

// For a handler: puts `note` into the pipe's write end, errno left as the
// interrupted code had it.
void notePipe(int writeFd, char note);

}  // namespace tools

#endif
