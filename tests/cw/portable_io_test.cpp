#include "cw_test_support.h"
#include "portable_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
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
    std::ifstream stream;
    EXPECT_TRUE(OpenForReading(stream, path, reason)) << reason;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), bytes);
    return bytes;
}

// Line breaks stay as written and a Ctrl-Z ends nothing: a text mode would change both.
const std::string Bytes = "JJ2YPM\nS1 80\r\n\x1A S2 BC 1E 85 AA\n";

// The copy of a stream read once is gone however the program ends: on Linux it never has a
// name, on Windows it goes with its handle. A folder named in any script holds it.
TEST(PortableIo, TemporaryCopyLeavesNothingBehind) {
    const std::filesystem::path folder = ScratchFolder() / PathFromUtf8("врем 一時");
    std::filesystem::create_directories(folder);
    {
        std::string error;
        const std::unique_ptr<AnonymousFile> file = AnonymousFile::Create(error, folder);
        ASSERT_TRUE(file) << error;
#ifndef _WIN32
        EXPECT_TRUE(std::filesystem::is_empty(folder));
#endif
        ASSERT_TRUE(file->append("recorded "));
        ASSERT_TRUE(file->append(Bytes));
        EXPECT_EQ(file->size(), 9 + Bytes.size());
        std::string read(Bytes.size() + 4, '\0');
        EXPECT_EQ(file->readAt(9, read), Bytes.size());
        EXPECT_EQ(read.substr(0, Bytes.size()), Bytes);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(PortableIo, TemporaryCopyWithoutItsFolderSaysWhere) {
    const std::filesystem::path folder = ScratchFolder() / PathFromUtf8("нет");
    std::string error;
    EXPECT_FALSE(AnonymousFile::Create(error, folder));
    EXPECT_TRUE(error.starts_with("cannot create a temporary file in " + PathText(folder) + ": "))
        << error;
}

// The reasons are the same on every system, and as a file or as a stream, so messages and the
// tests that read them are too.
TEST(PortableIo, UnreadableFilesGiveTheSameReasonEverywhere) {
    const std::filesystem::path folder = ScratchFolder();
    for (const auto& [path, expected] :
         {std::pair{folder, "Is a directory"},
          std::pair{folder / "missing.txt", "No such file or directory"}}) {
        std::string reason;
        EXPECT_FALSE(OpenForReading(path, reason));
        EXPECT_EQ(reason, expected) << PathText(path);
        std::ifstream stream;
        std::string streamReason;
        EXPECT_FALSE(OpenForReading(stream, path, streamReason));
        EXPECT_EQ(streamReason, expected) << PathText(path);
    }
}

// A stop asked for again and again sets the flag each time and never ends the program, nor does
// a write to a pipe whose reader has gone: the decoder still writes what it received.
TEST(PortableIo, StopRequestsSetTheFlagAndEndNothing) {
    const std::atomic<bool>& stop = WatchStopRequests();
    EXPECT_FALSE(stop.load());
    for (const int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        EXPECT_EQ(std::raise(signal), 0) << signal;
        EXPECT_TRUE(stop.load()) << signal;
    }
#ifdef SIGPIPE
    EXPECT_EQ(std::raise(SIGPIPE), 0);
#endif
}

TEST(PortableIo, FileNamedInAnyScriptIsReadAsWritten) {
    const std::filesystem::path folder = ScratchFolder();
    const std::string name = "Überflug пролёт 衛星 🛰.txt";
    std::ofstream(folder / PathFromUtf8(name), std::ios::binary) << Bytes;
    const std::filesystem::directory_iterator entry(folder);
    ASSERT_NE(entry, std::filesystem::directory_iterator());
    EXPECT_EQ(PathText(entry->path().filename()), name);
    EXPECT_EQ(ReadBack(folder / PathFromUtf8(name)), Bytes);
}

} // namespace
} // namespace quorvel::cw
