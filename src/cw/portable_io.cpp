#include "portable_io.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvel::cw {

std::filesystem::path PathFromUtf8(std::string_view name) {
    return std::u8string(name.begin(), name.end());
}

#ifdef _WIN32

namespace {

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

std::FILE* OpenBytes(const std::filesystem::path& path) {
    return _wfopen(path.c_str(), L"rb");
}

} // namespace

NewFile CreateNewFile(const std::filesystem::path& path) {
    // The C runtime every Windows has knows no "x" mode: CREATE_NEW is its exclusive creation.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return {nullptr, error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS,
                std::system_category().message(static_cast<int>(error))};
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return {nullptr, false, std::strerror(errno)};
    }
    FilePointer file(_fdopen(descriptor, "wb"));
    if (!file) {
        _close(descriptor);
        return {nullptr, false, std::strerror(errno)};
    }
    return {std::move(file), false, {}};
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

#else

namespace {

std::FILE* OpenBytes(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "rb");
}

} // namespace

NewFile CreateNewFile(const std::filesystem::path& path) {
    errno = 0;
    FilePointer file(std::fopen(path.c_str(), "wbx"));
    if (!file) {
        return {nullptr, errno == EEXIST, std::strerror(errno)};
    }
    return {std::move(file), false, {}};
}

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
    return {argv + 1, argv + argc};
}

void UseBinaryStandardStreams() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

#endif

FilePointer OpenForReading(const std::filesystem::path& path, std::string& reason) {
    // Linux opens a folder and fails at the first read, Windows refuses to open it ("Permission
    // denied"): both say what it is.
    if (std::error_code code; std::filesystem::is_directory(path, code)) {
        reason = std::strerror(EISDIR);
        return nullptr;
    }
    errno = 0;
    FilePointer file(OpenBytes(path));
    if (!file) {
        reason = std::strerror(errno);
    }
    return file;
}

} // namespace quorvel::cw
