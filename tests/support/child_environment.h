// The environment of a program that a test starts.  What the machine
// happens to have set is left out: its locale (LANG, LANGUAGE, LC_*), which
// a fresh Debian leaves unset, and the programs' own settings
// (ZADEVAZAD_*).  The child runs under LC_ALL=C.UTF-8, which every Debian
// has, unless the test names another locale, and with the test's own
// settings, each name once: a setting replaces what was there by that name.
#ifndef ZADEVAZAD_TESTS_SUPPORT_CHILD_ENVIRONMENT_H
#define ZADEVAZAD_TESTS_SUPPORT_CHILD_ENVIRONMENT_H

#include <unistd.h>  // environ (g++ defines _GNU_SOURCE)

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

inline constexpr const char* kTestLocale = "LC_ALL=C.UTF-8";

inline std::string_view variableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// "NAME=value" entries, for execve.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& settings = {}) {
    auto machineOwn = [](std::string_view name) {
        return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") || name.starts_with("ZADEVAZAD_");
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
    for (const std::string& setting : settings) put(setting);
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
