// What the tests that run a tool as a process of its own share: the tool
// started in the forked child, and the time left for poll().
#ifndef ZADEVAZAD_TESTS_TOOLS_TOOL_EXEC_H
#define ZADEVAZAD_TESTS_TOOLS_TOOL_EXEC_H

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_environment.h"

namespace tool_test {

// A tool to run in a forked child: `program` with `args` after its name, in
// the tests' own environment with `settings` ("NAME=value").  Made before
// the fork: the child only calls execve, since another thread of the test
// may hold the allocator's lock, which the child would wait for forever.
class ToolExec {
public:
    ToolExec(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& settings = {})
        : words_{program}, env_(test_support::childEnvironment(settings)) {
        words_.insert(words_.end(), args.begin(), args.end());
        for (std::string& w : words_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
        envp_ = test_support::pointersTo(env_);
    }
    // In the forked child: becomes the tool; 127 when it cannot be run.
    [[noreturn]] void exec() const {
        ::execve(argv_[0], argv_.data(), envp_.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> words_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Whole milliseconds until `end`, none once it has passed.
inline int msUntil(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace tool_test

#endif
