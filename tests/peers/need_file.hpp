// A file that a test needs from outside the build (a coding CLI that scripts/install-deps
// pins, for example). ctest names it in an environment variable; a program run by hand sets
// that variable itself (cmake/Vantrel.cmake) and marks the run with VANTREL_TEST_BY_HAND.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantrel::testing {

inline constexpr const char* kInstallPinnedClis =
    "run scripts/install-deps (npm ci in tests/peers/cli)";

// Whether the program was started by hand, not by ctest.
inline bool run_by_hand() {
    return std::getenv("VANTREL_TEST_BY_HAND") != nullptr;
}

}  // namespace vantrel::testing

// In a test or its SetUp: when `file` is not a regular file, the test fails under ctest and is
// skipped in a program run by hand, with `how` to get the file either way.
#define VANTREL_NEED_FILE(file, how)                                             \
    do {                                                                         \
        const std::filesystem::path need_file_path = (file);                     \
        std::error_code need_file_ec;                                            \
        if (!std::filesystem::is_regular_file(need_file_path, need_file_ec)) {   \
            if (!::vantrel::testing::run_by_hand())                              \
                FAIL() << need_file_path.string() << " is missing: " << (how);   \
            GTEST_SKIP() << need_file_path.string() << " is missing: " << (how); \
        }                                                                        \
    } while (false)
