// The files that kelvo-check's tests make and read back: each test process
// writes its reports into a folder of its own, and reads them whole.
#ifndef ZADEVAZAD_TESTS_CHECK_CHECK_FILES_H
#define ZADEVAZAD_TESTS_CHECK_CHECK_FILES_H

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace check_test {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// ctest runs a suite's tests as processes side by side: a folder of this
// process's own, so that a suite's reports are not written over by the same
// suite's set-up in another process.
inline std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(CHECK_OUT_DIR) / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace check_test

#endif
