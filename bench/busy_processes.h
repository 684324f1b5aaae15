// Processes that only burn a core each, for as long as the object lives: the
// load beside a real-time run.  Each dies with its parent, even on a crash.
#ifndef ZADEVAZAD_BENCH_BUSY_PROCESSES_H
#define ZADEVAZAD_BENCH_BUSY_PROCESSES_H

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) asm volatile("" ::: "memory");
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

#endif
