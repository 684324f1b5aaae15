// Work done in a forked child of a test: as another user, under a file
// size limit, or to be killed midway, as a station's process would be.
#ifndef ZADEVAZAD_TESTS_RECORDS_CHILD_PROCESS_H
#define ZADEVAZAD_TESTS_RECORDS_CHILD_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace records_test {

struct ChildLimits {
    bool asNobody = false;  // when the tests run as root: as nobody, whom permissions bind
    rlim_t fileBytes = 0;   // a limit on the size of any file written (0: none)
};

inline ChildLimits asNobody() {
    ChildLimits l;
    l.asNobody = true;
    return l;
}

inline ChildLimits fileLimit(rlim_t bytes) {
    ChildLimits l;
    l.fileBytes = bytes;
    return l;
}

struct ChildResult {
    int status = -1;  // the exit status, 128 + signal
    std::string said;
};

// Runs `body` in a child and waits for it (at most `limit`, then kills it);
// what it puts in *say comes back.
ChildResult inChild(const std::function<int(std::string* say)>& body, const ChildLimits& limits = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

// Starts `body` in a child and returns at once; the child's exit status is
// its return value.
pid_t startChild(const std::function<int()>& body);
// Its status once it ends (at most `limit`, then it is killed): 128 + signal.
int waitChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program run to its end, killed after `limit`: its status, standard
// output and standard error apart.  `environment` is added to this
// process's ("NAME=value"); a "NAME" alone removes that variable.
struct Ran {
    int status = -1;
    bool timedOut = false;
    std::string out, err;
};
Ran runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// nobody's user and group.
uid_t nobodyUid();
gid_t nobodyGid();

}  // namespace records_test

#endif
