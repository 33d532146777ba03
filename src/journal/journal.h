/// @brief The journal: every line received live, kept on disk as it comes, in a file per UTC
/// day, so that neither a crash nor a power cut loses one.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

namespace quorvel {

/// @brief Appends received lines to "YYYY-MM-DD.log" (the UTC day) in one folder.
///
/// Each append reaches the disk before it returns: the file is opened, written, flushed to the
/// disk and closed again, so a file moved or deleted meanwhile is simply made anew. The text is
/// UTF-8, one line per line, each ending with a line feed.
class Journal {
public:
    explicit Journal(std::filesystem::path folder);

    /// @brief Appends the lines (a received line after any time line that goes with it) to the
    /// file of `time`'s UTC day, making the folder and the file as needed. What this journal
    /// writes first to a file starts with a time line: one for `time` goes in front when the
    /// lines bring none, so that the day's file tells when each stretch of it was received.
    /// Returns an empty text, or why the lines could not be kept, naming the file.
    std::string append(std::span<const std::string> lines, std::chrono::sys_seconds time);

    /// @brief The file for the UTC day of `time`.
    std::filesystem::path fileFor(std::chrono::sys_seconds time) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    /// The file written last: a time line is due when the next append goes elsewhere.
    std::filesystem::path lastFile_;
};

} // namespace quorvel
