#include "cw_test_support.h"
#include "portable_io.h"
#include "recording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quorvel::cw {
namespace {

using test::ScratchFolder;

std::string ReadBack(const std::filesystem::path& path) {
    std::string reason;
    const FilePointer file = OpenForReading(path, reason);
    EXPECT_TRUE(file) << reason;
    std::string bytes;
    for (int c = 0; file && (c = std::fgetc(file.get())) != EOF;) {
        bytes += static_cast<char>(c);
    }
    return bytes;
}

// Line breaks stay as written and a Ctrl-Z ends nothing: a text mode would change both.
const std::string Bytes = "JJ2YPM\nS1 80\r\n\x1A S2 BC 1E 85 AA\n";

TEST(PortableIo, NewFileIsMadeOnlyWhereNothingHasTheName) {
    const std::filesystem::path path = ScratchFolder() / PathFromUtf8("запись-録音.audio");
    NewFile made = CreateNewFile(path);
    ASSERT_TRUE(made.file) << made.reason;
    ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), made.file.get()), Bytes.size());
    made.file.reset();
    EXPECT_EQ(ReadBack(path), Bytes);

    const NewFile again = CreateNewFile(path);
    EXPECT_FALSE(again.file);
    EXPECT_TRUE(again.nameTaken) << again.reason;
    EXPECT_EQ(ReadBack(path), Bytes);
}

TEST(PortableIo, LinkUnderTheNameIsNeverFollowed) {
    const std::filesystem::path folder = ScratchFolder();
    std::error_code code;
    std::filesystem::create_symlink(folder / "target", folder / "link", code);
    if (code) {
        GTEST_SKIP() << "no symbolic links here: " << code.message();
    }
    const NewFile made = CreateNewFile(folder / "link");
    EXPECT_FALSE(made.file);
    EXPECT_TRUE(made.nameTaken) << made.reason;
    EXPECT_FALSE(std::filesystem::exists(folder / "target"));
}

// The reasons are the same on every system, so messages and the tests that read them are too.
TEST(PortableIo, UnreadableFilesGiveTheSameReasonEverywhere) {
    const std::filesystem::path folder = ScratchFolder();
    for (const auto& [path, expected] :
         {std::pair{folder, "Is a directory"},
          std::pair{folder / "missing.txt", "No such file or directory"}}) {
        std::string reason;
        EXPECT_FALSE(OpenForReading(path, reason));
        EXPECT_EQ(reason, expected) << PathText(path);
    }
}

TEST(PortableIo, Utf8NamesNameTheFileAsWritten) {
    const std::filesystem::path folder = ScratchFolder();
    const std::string name = "Überflug пролёт 衛星 🛰.txt";
    std::ofstream(folder / PathFromUtf8(name)) << Bytes;
    const std::filesystem::directory_iterator entry(folder);
    ASSERT_NE(entry, std::filesystem::directory_iterator());
    EXPECT_EQ(PathText(entry->path().filename()), name);
}

} // namespace
} // namespace quorvel::cw
