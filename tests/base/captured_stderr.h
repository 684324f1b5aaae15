// What the code under test said on standard error since gtest's
// CaptureStderr(): the notice sink's queue written out first, as a program's
// end writes it, since far ends and their threads say everything through it.
#ifndef ZADEVAZAD_TESTS_BASE_CAPTURED_STDERR_H
#define ZADEVAZAD_TESTS_BASE_CAPTURED_STDERR_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/notice_sink.h"

namespace sim::test {

inline std::string capturedStderr() {
    notices().drain(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace sim::test

#endif
