#include "base/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sim {
namespace {

bool gOutputWasClosed = false;

// Before every static object's construction (priority 101 is the first a
// program may use), and before any thread.
__attribute__((constructor(101))) void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) gOutputWasClosed = true;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);  // taken meanwhile: cannot happen before main
    }
}

}  // namespace

bool standardOutputWasClosed() { return gOutputWasClosed; }

}  // namespace sim
