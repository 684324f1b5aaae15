// A temporary folder of a test's own, removed with all it holds.
#ifndef ZADEVAZAD_TESTS_RECORDS_TEMP_FOLDER_H
#define ZADEVAZAD_TESTS_RECORDS_TEMP_FOLDER_H

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace records_test {

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array. If it
        // fails, path_ stays empty.
        char path[] = "/tmp/zad-records-XXXXXX";
        if (::mkdtemp(path)) path_ = path;
    }
    ~TempFolder() {
        // The overloads that take an error code report failures there instead of throwing out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would remove the folder while the first object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace records_test

#endif
