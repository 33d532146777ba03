/// @brief Files, temporary files, the command line and the standard streams alike on every
/// system: the one place that tells Windows from POSIX. The program handles file names as UTF-8
/// everywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cw {

/// @brief The path that UTF-8 text names. (Windows reads a narrow name in the ANSI code page,
/// which cannot name every file.)
std::filesystem::path PathFromUtf8(std::string_view name);

/// @brief The path as UTF-8, for messages.
std::string PathText(const std::filesystem::path& path);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

/// @brief The file opened to read its bytes, or nothing with the system's reason in `reason`.
/// A folder gives the same reason on every system.
FilePointer OpenForReading(const std::filesystem::path& path, std::string& reason);

/// @brief `stream` opened on the file's bytes; false with the reason OpenForReading would give.
bool OpenForReading(std::ifstream& stream, const std::filesystem::path& path, std::string& reason);

/// @brief The file opened to add bytes at its end, made when it is missing; nothing with the
/// system's reason in `reason`.
FilePointer OpenForAppending(const std::filesystem::path& path, std::string& reason);

/// @brief Puts what was written to the file on the disk itself, not only in the system's cache,
/// which a power cut would lose. False when the system could not.
bool SyncToDisk(std::FILE* file);

/// @brief Puts the folder's entries on the disk: a file made anew is kept only once its folder's
/// entry for it is. (Windows keeps the entry with the file.)
void SyncFolder(const std::filesystem::path& folder);

/// @brief A temporary file that the system removes however the process ends, killed included.
/// On Linux it never has a name; on Windows it is created under a new name of its own, never an
/// existing file, and goes when its handle closes.
class AnonymousFile {
public:
    /// A new, empty file in `folder`, by default the system's folder for temporary files, or
    /// nothing with the reason.
    static std::unique_ptr<AnonymousFile> Create(std::string& error,
                                                 const std::filesystem::path& folder = {});
    ~AnonymousFile();
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;

    /// Adds the bytes at the end; false when the system could not write them all.
    bool append(std::string_view bytes);
    /// Reads from `offset` into `into`; returns how many bytes were read (fewer at the end).
    std::size_t readAt(std::uint64_t offset, std::span<char> into) const;
    std::uint64_t size() const { return size_; }

private:
    /// A descriptor, or on Windows a handle.
    using Handle = std::intptr_t;
    explicit AnonymousFile(Handle handle) : handle_(handle) {}

    Handle handle_;
    std::uint64_t size_ = 0;
};

/// @brief The program's arguments (without its own name) as UTF-8, whatever the system's code
/// page.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

/// @brief Standard input, output and error carry bytes unchanged (no CR LF written for a line
/// break, no end at a Ctrl-Z read), and a console shows the output's UTF-8 as such.
void UseBinaryStandardStreams();

/// @brief From now on, a request to stop the program (Ctrl+C, and SIGTERM on POSIX or Ctrl+Break
/// on Windows) sets the returned flag instead of ending it, every time it comes. A write to a pipe
/// whose reader has gone (`| head`) then fails as a write instead of ending the program. Call it
/// once, from the main thread.
const std::atomic<bool>& WatchStopRequests();

/// @brief Whether the stream is a terminal (a console window on Windows).
bool IsTerminal(std::FILE* stream);

} // namespace quorvel::cw
