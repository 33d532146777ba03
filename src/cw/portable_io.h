/// @brief Files, the command line and the standard streams alike on every system: the one place
/// that tells Windows from POSIX. The program handles file names as UTF-8 everywhere.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cw {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

/// @brief The path that UTF-8 text names. (Windows reads a narrow name in the ANSI code page,
/// which cannot name every file.)
std::filesystem::path PathFromUtf8(std::string_view name);

/// @brief The file opened to read its bytes, or nothing with the system's reason in `reason`.
/// A folder gives the same reason on every system.
FilePointer OpenForReading(const std::filesystem::path& path, std::string& reason);

/// @brief A file made to write bytes to.
struct NewFile {
    FilePointer file;       ///< nothing when it could not be made
    bool nameTaken = false; ///< something, a file or a link, already has the name
    std::string reason;
};

/// @brief Creates the file here and now, only where nothing has its name yet: never opens an
/// existing file, nor follows a link planted under the name.
NewFile CreateNewFile(const std::filesystem::path& path);

/// @brief The program's arguments (without its own name) as UTF-8, whatever the system's code
/// page.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

/// @brief Standard input, output and error carry bytes unchanged (no CR LF written for a line
/// break, no end at a Ctrl-Z read), and a console shows the output's UTF-8 as such.
void UseBinaryStandardStreams();

/// @brief Whether the stream is a terminal (a console window on Windows).
bool IsTerminal(std::FILE* stream);

} // namespace quorvel::cw
