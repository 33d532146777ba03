// A folder of the running GoogleTest test's own, for the files a test writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvel::test {

/// A folder of its own for the running test, emptied first.
inline std::filesystem::path ScratchFolder() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "quorvel-tests" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace quorvel::test
