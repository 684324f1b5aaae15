// Programs started as a user's shell starts them, with the standard
// descriptors the test gives, and two ptys that socat joins back to back, as
// the README's recipe has them: the far ends of a cable between two programs.
#ifndef ZADEVAZAD_TESTS_TOOLS_PTY_PAIR_H
#define ZADEVAZAD_TESTS_TOOLS_PTY_PAIR_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvo_test {

// Polls until `done` holds or `limit` has passed; the last answer.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done);

// Starts `argv` with exactly the environment `env`, and `in`, `out` and
// `err` as its standard input, output and error.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err);
// The same with the output and error in files, made anew.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
            const std::filesystem::path& out, const std::filesystem::path& err);

// Two ptys that `socat` joins back to back, reached through links `a` and `b`.
class PtyPair {
public:
    PtyPair(std::string socat, std::filesystem::path a, std::filesystem::path b, std::filesystem::path log)
        : socat_(std::move(socat)), a_(std::move(a)), b_(std::move(b)), log_(std::move(log)) {}
    ~PtyPair() { tearDown(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when the links did not appear in time.
    bool make();
    // Both ptys closed and their links gone.
    void tearDown();

private:
    const std::string socat_;
    const std::filesystem::path a_, b_, log_;
    pid_t pid_ = -1;
};

}  // namespace kelvo_test

#endif
