#include "portable_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel::cw {

std::filesystem::path PathFromUtf8(std::string_view name) {
    return std::u8string(name.begin(), name.end());
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

namespace {

/// The folder asked for, or the system's folder for temporary files; empty with the reason when
/// there is none.
std::filesystem::path TemporaryFolder(const std::filesystem::path& asked, std::string& error) {
    if (!asked.empty()) {
        return asked;
    }
    std::error_code code;
    std::filesystem::path folder = std::filesystem::temp_directory_path(code);
    if (code) {
        error = "no folder for temporary files: " + code.message();
        return {};
    }
    return folder;
}

std::string CannotCreate(const std::filesystem::path& folder, const std::string& reason) {
    return "cannot create a temporary file in " + PathText(folder) + ": " + reason;
}

enum class Access { Read, Append };

/// The file opened for the access, or nothing with errno set.
std::FILE* OpenBytes(const std::filesystem::path& path, Access access);

/// The file opened for the access, or nothing with the system's reason.
FilePointer Opened(const std::filesystem::path& path, Access access, std::string& reason) {
    errno = 0;
    FilePointer file(OpenBytes(path, access));
    if (!file) {
        reason = std::strerror(errno);
    }
    return file;
}

/// A new file in the folder that the system removes however the process ends, or nothing with
/// the reason.
std::optional<std::intptr_t> NewAnonymousFile(const std::filesystem::path& folder,
                                              std::string& error);

/// Why a folder cannot be read as a file, the same on every system: Linux opens a folder and
/// fails at the first read, Windows refuses to open it ("Permission denied").
std::optional<std::string> FolderReason(const std::filesystem::path& path) {
    if (std::error_code code; std::filesystem::is_directory(path, code)) {
        return std::strerror(EISDIR);
    }
    return std::nullopt;
}

// Set from a signal handler: it must be a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int signal) {
    stopRequested.store(true);
    // Windows' C runtime puts the default back before calling a handler: a second request would
    // end the program there and not on Linux.
    std::signal(signal, RequestStop);
}

} // namespace

std::unique_ptr<AnonymousFile> AnonymousFile::Create(std::string& error,
                                                     const std::filesystem::path& asked) {
    const std::filesystem::path folder = TemporaryFolder(asked, error);
    if (folder.empty()) {
        return nullptr;
    }
    const std::optional<Handle> handle = NewAnonymousFile(folder, error);
    if (!handle) {
        return nullptr;
    }
    return std::unique_ptr<AnonymousFile>(new AnonymousFile(*handle));
}

#ifdef _WIN32

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int wideLength = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::FILE* OpenBytes(const std::filesystem::path& path, Access access) {
    return _wfopen(path.c_str(), access == Access::Read ? L"rb" : L"ab");
}

std::optional<std::intptr_t> NewAnonymousFile(const std::filesystem::path& folder,
                                              std::string& error) {
    // CREATE_NEW never opens an existing file or follows a link planted under the name (the C
    // runtime every Windows has knows no "x" mode). The file goes when its last handle closes,
    // which the system does for a process that is killed too.
    std::random_device entropy;
    DWORD failure = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16 && failure == ERROR_FILE_EXISTS; ++attempt) {
        const std::filesystem::path path =
            folder / ("quorvel-" + std::to_string(entropy()) + ".tmp");
        const HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return reinterpret_cast<std::intptr_t>(handle);
        }
        failure = GetLastError();
    }
    error = CannotCreate(folder, std::system_category().message(static_cast<int>(failure)));
    return std::nullopt;
}

} // namespace

AnonymousFile::~AnonymousFile() {
    CloseHandle(AsHandle(handle_));
}

bool AnonymousFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(size_);
        at.OffsetHigh = static_cast<DWORD>(size_ >> 32);
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(AsHandle(handle_), bytes.data(), chunk, &written, &at) || written == 0) {
            return false;
        }
        size_ += written;
        bytes.remove_prefix(written);
    }
    return true;
}

std::size_t AnonymousFile::readAt(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    while (done < into.size() && offset + done < size_) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
        if (!ReadFile(AsHandle(handle_), into.data() + done, chunk, &got, &at) || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::vector<std::string> ProgramArguments(int, char*[]) {
    // The C runtime's narrow arguments are in the ANSI code page: read the command line as the
    // system holds it, in UTF-16.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(Utf8FromWide(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

void UseBinaryStandardStreams() {
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        _setmode(_fileno(stream), _O_BINARY);
    }
    // The console outlives the program: its own code page comes back when the program ends.
    static const UINT consolePage = GetConsoleOutputCP();
    if (consolePage != 0 && consolePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit([] { SetConsoleOutputCP(consolePage); });
    }
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

bool SyncToDisk(std::FILE* file) {
    return _commit(_fileno(file)) == 0;
}

void SyncFolder(const std::filesystem::path&) {}

#else

namespace {

std::FILE* OpenBytes(const std::filesystem::path& path, Access access) {
    return std::fopen(path.c_str(), access == Access::Read ? "rb" : "ab");
}

std::optional<std::intptr_t> NewAnonymousFile(const std::filesystem::path& folder,
                                              std::string& error) {
#ifdef O_TMPFILE
    // Linux makes the file without ever giving it a name.
    if (const int file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); file >= 0) {
        return file;
    }
#endif
    // Elsewhere, or on a file system without that: the name goes again at once.
    std::string name = (folder / "quorvel-XXXXXX").string();
    const int file = ::mkstemp(name.data());
    if (file < 0) {
        error = CannotCreate(folder, std::strerror(errno));
        return std::nullopt;
    }
    ::unlink(name.c_str());
    return file;
}

} // namespace

AnonymousFile::~AnonymousFile() {
    ::close(static_cast<int>(handle_));
}

bool AnonymousFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(),
                                         static_cast<off_t>(size_));
        if (written < 0 && errno == EINTR) {
            continue;
        }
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
    while (done < into.size() && offset + done < size_) {
        const ssize_t got = ::pread(static_cast<int>(handle_), into.data() + done,
                                    into.size() - done, static_cast<off_t>(offset + done));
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

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
    return {argv + 1, argv + argc};
}

void UseBinaryStandardStreams() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool SyncToDisk(std::FILE* file) {
    return ::fsync(fileno(file)) == 0;
}

void SyncFolder(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

#endif

FilePointer OpenForReading(const std::filesystem::path& path, std::string& reason) {
    if (std::optional<std::string> folder = FolderReason(path)) {
        reason = std::move(*folder);
        return nullptr;
    }
    return Opened(path, Access::Read, reason);
}

bool OpenForReading(std::ifstream& stream, const std::filesystem::path& path, std::string& reason) {
    if (std::optional<std::string> folder = FolderReason(path)) {
        reason = std::move(*folder);
        return false;
    }
    // The path's own characters (UTF-16 on Windows) name the file.
    errno = 0;
    stream.open(path, std::ios::binary);
    if (!stream) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

const std::atomic<bool>& WatchStopRequests() {
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
#ifdef SIGBREAK
    // Windows' Ctrl+Break.
    std::signal(SIGBREAK, RequestStop);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return stopRequested;
}

FilePointer OpenForAppending(const std::filesystem::path& path, std::string& reason) {
    return Opened(path, Access::Append, reason);
}

} // namespace quorvel::cw
