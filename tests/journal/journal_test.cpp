// The journal of received lines: what each day's file holds after a run of appends, a later run
// adding to the same file, a folder that cannot be written, and lines that survive the program
// being killed.
#include "journal.h"

#include "file_bytes.h"
#include "log_lines.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <map>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono;
using test::FileBytes;
using test::ScratchFolder;

/// 2026-12-13T10:22:05Z and seconds after it.
sys_seconds At(int secondsAfter) {
    return sys_days{year{2026} / 12 / 13} + hours{10} + minutes{22} + seconds{5 + secondsAfter};
}

struct Append {
    std::vector<std::string> lines;
    int secondsAfter;
};

struct JournalCase {
    const char* name;
    std::vector<Append> appends;
    /// Each file's name and text afterwards.
    std::map<std::string, std::string> files;
};

void PrintTo(const JournalCase& c, std::ostream* out) {
    *out << c.name;
}

class JournalTest : public testing::TestWithParam<JournalCase> {};

TEST_P(JournalTest, KeepsTheLines) {
    const JournalCase& c = GetParam();
    const std::filesystem::path folder = ScratchFolder() / "received";
    Journal journal(folder);
    for (const Append& append : c.appends) {
        EXPECT_EQ(journal.append(append.lines, At(append.secondsAfter)), "");
    }
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = FileBytes(entry.path());
    }
    EXPECT_EQ(files, c.files);
}

// 2026-12-13T23:59:55Z is 49070 seconds after the first time: the next UTC day begins 5
// seconds later.
constexpr int BeforeMidnight = 49070;

INSTANTIATE_TEST_SUITE_P(
    Appends, JournalTest,
    testing::Values(JournalCase{"a line with its time line",
                                {{{"# 2026-12-13T10:22:05Z", "JJ2YPM"}, 0}},
                                {{"2026-12-13.log", "# 2026-12-13T10:22:05Z\nJJ2YPM\n"}}},
                    JournalCase{"the first line without one gets its time",
                                {{{"S1 80 40 64 20"}, 0}, {{"S2 BC 1F 85 AA"}, 3}},
                                {{"2026-12-13.log",
                                  "# 2026-12-13T10:22:05Z\nS1 80 40 64 20\nS2 BC 1F 85 AA\n"}}},
                    JournalCase{
                        "a new UTC day starts a new file with a time line",
                        {{{"# 2026-12-13T23:59:55Z", "JJ2YPM"}, BeforeMidnight},
                         {{"S1 80 40 64 20"}, BeforeMidnight + 4},
                         {{"S2 BC 1F 85 AA"}, BeforeMidnight + 8}},
                        {{"2026-12-13.log", "# 2026-12-13T23:59:55Z\nJJ2YPM\nS1 80 40 64 20\n"},
                         {"2026-12-14.log", "# 2026-12-14T00:00:03Z\nS2 BC 1F 85 AA\n"}}}),
    [](const testing::TestParamInfo<JournalCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(Journal, ALaterRunAddsToTheDaysFileWithATimeLine) {
    const std::filesystem::path folder = ScratchFolder();
    {
        Journal first(folder);
        ASSERT_EQ(first.append(std::vector<std::string>{"JJ2YPM"}, At(0)), "");
    }
    Journal second(folder);
    ASSERT_EQ(second.append(std::vector<std::string>{"M2 1A3 0FF"}, At(60)), "");
    ASSERT_EQ(second.append(std::vector<std::string>{"M4 005 02C"}, At(62)), "");
    EXPECT_EQ(FileBytes(second.fileFor(At(0))),
              "# 2026-12-13T10:22:05Z\nJJ2YPM\n# 2026-12-13T10:23:05Z\nM2 1A3 0FF\nM4 005 02C\n");
}

TEST(Journal, SaysWhyItCannotKeepTheLines) {
    // A file where the folder should be.
    const std::filesystem::path blocked = ScratchFolder() / "received";
    std::ofstream(blocked) << "not a folder";
    Journal journal(blocked / "inner");
    const std::string error = journal.append(std::vector<std::string>{"JJ2YPM"}, At(0));
    EXPECT_NE(error.find("cannot keep the received lines in"), std::string::npos) << error;
    EXPECT_NE(error.find("2026-12-13.log"), std::string::npos) << error;
}

#ifndef _WIN32
// Every appended line is in the file even when the program is killed right after the append,
// with no chance to flush or close anything.
TEST(JournalDeathTest, LinesSurviveSigkill) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path folder = ScratchFolder();
    EXPECT_EXIT(
        {
            Journal journal(folder);
            journal.append(std::vector<std::string>{"# 2026-12-13T10:22:05Z", "JJ2YPM"}, At(0));
            journal.append(std::vector<std::string>{"M2 1A3 0FF"}, At(3));
            std::raise(SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(FileBytes(folder / "2026-12-13.log"), "# 2026-12-13T10:22:05Z\nJJ2YPM\nM2 1A3 0FF\n");
}
#endif

} // namespace
} // namespace quorvel
