// The environment of a program that a test starts.  What the machine
// happens to have set is left out: its locale (LANG, LANGUAGE, LC_*), which
// a fresh Debian leaves unset, and the programs' own settings
// (ZADEVAZAD_*, KELVO_RECORDS_URL).  The child runs under LC_ALL=C.UTF-8,
// which every Debian has, unless the test names another locale, and with
// the test's own settings, each name once: a setting replaces what was
// there by that name.  Its XDG_STATE_HOME is a folder of the test
// process's own, unless the test names one, so that no kelvo-check a test
// starts keeps its runs in the user's home.
#ifndef ZADEVAZAD_TESTS_SUPPORT_CHILD_ENVIRONMENT_H
#define ZADEVAZAD_TESTS_SUPPORT_CHILD_ENVIRONMENT_H

#include <stdlib.h>  // mkdtemp
#include <unistd.h>  // environ (g++ defines _GNU_SOURCE)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

inline constexpr const char* kTestLocale = "LC_ALL=C.UTF-8";

inline std::string_view variableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The state folder of the programs this test process starts, made in the
// temporary folder when the process starts (before any fork), removed with
// what they left there when it ends (not when a child forked from it does).
class TestStateHome {
public:
    TestStateHome() {
        std::error_code ignored;
        std::string pattern = (std::filesystem::temp_directory_path(ignored) / "zad-state-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            // Without it the children would keep their runs in the home.
            std::perror("the tests' state folder (XDG_STATE_HOME) cannot be made");
            std::abort();
        }
        path_ = pattern;
    }
    ~TestStateHome() {
        std::error_code ignored;
        if (::getpid() == owner_) std::filesystem::remove_all(path_, ignored);
    }
    TestStateHome(const TestStateHome&) = delete;
    TestStateHome& operator=(const TestStateHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t owner_ = ::getpid();
};

inline const TestStateHome testStateHome;

// "NAME=value" entries, for execve.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& settings = {}) {
    auto machineOwn = [](std::string_view name) {
        return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") || name.starts_with("ZADEVAZAD_") ||
               name == "KELVO_RECORDS_URL" || name == "XDG_STATE_HOME";
    };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!machineOwn(variableName(*e))) env.emplace_back(*e);
    auto put = [&env](const std::string& setting) {
        const std::string_view name = variableName(setting);
        std::erase_if(env, [name](const std::string& e) { return variableName(e) == name; });
        env.push_back(setting);
    };
    put(kTestLocale);
    put("XDG_STATE_HOME=" + testStateHome.path());
    for (const std::string& setting : settings) put(setting);
    return env;
}

// This process's own environment, for a child that is to inherit it, but
// with the tests' state folder and no fleet server (as above).
inline std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view name = variableName(*e);
        if (name != "XDG_STATE_HOME" && name != "KELVO_RECORDS_URL") env.emplace_back(*e);
    }
    env.push_back("XDG_STATE_HOME=" + testStateHome.path());
    return env;
}

// execve's array over `entries`, which must outlive it; made before a fork,
// since another thread of the test may hold the allocator's lock.
inline std::vector<char*> pointersTo(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    for (std::string& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace test_support

#endif
