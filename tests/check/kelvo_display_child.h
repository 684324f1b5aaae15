// kelvo-display on a free port of its own, its EEPROM erase quick: the
// panel that the faulty displays' proxies stand in front of.
#ifndef ZADEVAZAD_TESTS_CHECK_KELVO_DISPLAY_CHILD_H
#define ZADEVAZAD_TESTS_CHECK_KELVO_DISPLAY_CHILD_H

#include "tests/view/view_test_support.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace check_test {

struct KelvoDisplay {
    view_test::Child child{{KELVO_DISPLAY_BIN, "--listen", "127.0.0.1:0", "--erase-ms", "200"}};
    int port = 0;
    KelvoDisplay() {
        const std::string line = child.lineContaining("listening on", std::chrono::seconds(10));
        const auto colon = line.rfind(':');
        if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 1);
    }
};

}  // namespace check_test

#endif
