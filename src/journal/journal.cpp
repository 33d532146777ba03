/*
 * Writes received lines to one text file per UTC day. Each append builds its whole text first,
 * then makes the folder, opens the file for appending, writes, flushes and syncs it, and syncs the
 * folder when the file was new.
 */
#include "journal.h"

#include "log_lines.h"
#include "portable_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace quorvel {

Journal::Journal(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path Journal::fileFor(std::chrono::sys_seconds time) const {
    // "2026-12-13T10:22:05Z" begins with the day.
    const std::string day = TimeText(ReceptionTime::Utc(time)).substr(0, 10);
    return folder_ / (day + ".log");
}

std::string Journal::append(std::span<const std::string> lines, std::chrono::sys_seconds time) {
    const std::filesystem::path path = fileFor(time);
    const auto failed = [&path](const std::string& reason) {
        return "cannot keep the received lines in " + cw::PathText(path) + ": " + reason;
    };
    std::string text;
    // An empty batch going to another file still gets a time line, so the move to a new day's file
    // is dated.
    if (path != lastFile_ && (lines.empty() || !ReadTimeLine(lines.front()))) {
        text += TimeLine(ReceptionTime::Utc(time)) + '\n';
    }
    for (const std::string& line : lines) {
        text += line + '\n';
    }

    std::error_code code;
    std::filesystem::create_directories(folder_, code);
    if (code) {
        return failed(code.message());
    }
    // Checked before opening, since opening for appending makes the file; an error in the check
    // counts as new.
    const bool isNew = !std::filesystem::exists(path, code);
    std::string reason;
    const cw::FilePointer file = cw::OpenForAppending(path, reason);
    if (!file) {
        return failed(reason);
    }
    // On the disk itself line by line, not only in the system's cache: a power cut would lose it.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        std::fflush(file.get()) != 0 || !cw::SyncToDisk(file.get())) {
        return failed(std::strerror(errno));
    }
    // A new file's entry in its folder reaches the disk only when the folder is synced, so the new
    // name survives a power cut too.
    if (isNew) {
        cw::SyncFolder(folder_);
    }
    // Set only after a complete write, so after a failed append the next one still brings its time
    // line.
    lastFile_ = path;
    return {};
}

} // namespace quorvel
