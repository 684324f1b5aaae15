/*
 * Carries signals from handlers to a tool's waits as bytes in a pipe whose ends close on exec.
 */
#include "tools/common/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tools {

bool installSignalPipe(int (&fds)[2], void (*handler)(int), std::initializer_list<int> signals) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : signals) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void notePipe(int writeFd, char note) {
    const int saved = errno;
    // The write end does not block, so a full pipe drops the note instead of hanging the handler.
    [[maybe_unused]] ssize_t ignored = ::write(writeFd, &note, 1);
    errno = saved;
}

}  // namespace tools
