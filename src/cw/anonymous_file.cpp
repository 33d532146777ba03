/*
 * Makes a temporary file that the system deletes however the process ends. On Windows it is a
 * randomly named file opened exclusively with delete-on-close. Elsewhere it is opened with
 * O_TMPFILE where that works, otherwise made by mkstemp and unlinked at once. The object tracks
 * the file's length itself in size_. append writes at that offset, and readAt reads at a given
 * offset with positioned calls. Neither relies on the handle's file position, so appends and reads
 * can interleave in any order.
 */
#include "anonymous_file.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <random>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel::cw {

namespace {

// On failure the path is empty and error holds the reason; both Create versions test for empty().
std::filesystem::path TemporaryFolder(std::string& error) {
    std::error_code code;
    std::filesystem::path folder = std::filesystem::temp_directory_path(code);
    if (code) {
        error = "no folder for temporary files: " + code.message();
    }
    return folder;
}

} // namespace

#ifdef _WIN32

std::unique_ptr<AnonymousFile> AnonymousFile::Create(std::string& error) {
    const std::filesystem::path folder = TemporaryFolder(error);
    if (folder.empty()) {
        return nullptr;
    }
    // Deleted when its last handle closes, which the system does for a process that is killed.
    std::random_device entropy;
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken, which leads to a new name.
    // Any other error stops the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path path =
            folder / ("quorvel-" + std::to_string(entropy()) + ".tmp");
        // Share mode 0 means no other handle can open the file while this one holds it.
        const HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return std::unique_ptr<AnonymousFile>(new AnonymousFile(handle));
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    // After 16 taken names, the reason given is the file-exists error itself.
    error = "cannot create a temporary file in " + folder.string() + ": " +
            std::system_category().message(static_cast<int>(GetLastError()));
    return nullptr;
}

AnonymousFile::~AnonymousFile() {
    CloseHandle(handle_);
}

bool AnonymousFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // The offset goes in the OVERLAPPED structure, so each write lands at size_ wherever the
        // handle's own position is.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(size_);
        at.OffsetHigh = static_cast<DWORD>(size_ >> 32);
        DWORD written = 0;
        // WriteFile takes a DWORD count, so each call writes at most 2^30 bytes and larger views
        // take several calls.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
        if (!WriteFile(handle_, bytes.data(), chunk, &written, &at) || written == 0) {
            return false;
        }
        size_ += written;
        bytes.remove_prefix(written);
    }
    return true;
}

std::size_t AnonymousFile::readAt(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    // Reads stop at size_, so bytes never appended are never returned. An offset at or past the
    // end gives 0.
    while (done < into.size() && offset + done < size_) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
        // A failed or empty read ends the loop, and the caller gets the shorter count read so far.
        if (!ReadFile(handle_, into.data() + done, chunk, &got, &at) || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

#else

std::unique_ptr<AnonymousFile> AnonymousFile::Create(std::string& error) {
    const std::filesystem::path folder = TemporaryFolder(error);
    if (folder.empty()) {
        return nullptr;
    }
#ifdef O_TMPFILE
    // Linux makes the file without ever giving it a name.
    if (const int file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); file >= 0) {
        return std::unique_ptr<AnonymousFile>(new AnonymousFile(file));
    }
#endif
    // Elsewhere, or on a file system without that: the name goes again at once.
    std::string name = (folder / "quorvel-XXXXXX").string();
    const int file = ::mkstemp(name.data());
    if (file < 0) {
        error =
            "cannot create a temporary file in " + folder.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    ::unlink(name.c_str());
    return std::unique_ptr<AnonymousFile>(new AnonymousFile(file));
}

AnonymousFile::~AnonymousFile() {
    ::close(handle_);
}

bool AnonymousFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            ::pwrite(handle_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
        // An interrupted call has written nothing and is simply retried.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written counts as a failure, just as -1 does, so the loop always ends.
        if (written <= 0) {
            return false;
        }
        size_ += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::size_t AnonymousFile::readAt(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    // Same bound and EINTR retry as in append; an error or the end of the file returns what was
    // read so far.
    while (done < into.size() && offset + done < size_) {
        const ssize_t got = ::pread(handle_, into.data() + done, into.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

#endif

} // namespace quorvel::cw
