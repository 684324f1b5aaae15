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

// In the forked child: becomes `program` with `args` after its name, in the
// tests' own environment with `settings` ("NAME=value"); 127 when it cannot
// be run.
[[noreturn]] inline void execTool(const char* program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& settings = {}) {
    std::string path = program;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{path.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = test_support::childEnvironment(settings);
    ::execve(path.c_str(), argv.data(), test_support::pointersTo(env).data());
    ::_exit(127);
}

// Whole milliseconds until `end`, none once it has passed.
inline int msUntil(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace tool_test

#endif
