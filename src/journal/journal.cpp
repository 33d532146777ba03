#include "journal.h"

#include "log_lines.h"
#include "recording.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForAppending(const std::filesystem::path& path) {
#ifdef _WIN32
    return File(_wfopen(path.c_str(), L"ab"));
#else
    return File(std::fopen(path.c_str(), "ab"));
#endif
}

/// The written bytes on the disk itself, not only in the system's cache: a power cut would lose
/// the cache. The one place that needs the system's own calls.
bool SyncToDisk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(fileno(file)) == 0;
#endif
}

/// A file made anew is on the disk only once its folder's entry for it is.
void SyncFolder(const std::filesystem::path& folder) {
#ifndef _WIN32
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
#else
    static_cast<void>(folder);
#endif
}

std::string SystemError() {
    return std::strerror(errno);
}

} // namespace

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
    const bool isNew = !std::filesystem::exists(path, code);
    const File file = OpenForAppending(path);
    if (!file) {
        return failed(SystemError());
    }
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        std::fflush(file.get()) != 0 || !SyncToDisk(file.get())) {
        return failed(SystemError());
    }
    if (isNew) {
        SyncFolder(folder_);
    }
    lastFile_ = path;
    return {};
}

} // namespace quorvel
