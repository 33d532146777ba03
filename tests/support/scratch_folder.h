// A folder of the running GoogleTest test's own, for the files a test writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quorvel::test {

/// A folder of its own for the running test, emptied first. It is named after the folder the
/// tests run in as well, so two builds tested at once on one machine never share files, while a
/// test's child process (a death test runs the program again) finds its parent's.
inline std::filesystem::path ScratchFolder() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    const std::string build =
        std::to_string(std::hash<std::string>{}(std::filesystem::current_path().string()));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "quorvel-tests" / build / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace quorvel::test
