/// @brief A temporary file that has no name from the moment it exists, so that the system
/// removes it however the process ends, killed included. The one place with calls of the
/// operating system's own for it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::cw {

class AnonymousFile {
public:
    /// A new, empty file in the system's folder for temporary files, or nothing with the reason.
    static std::unique_ptr<AnonymousFile> Create(std::string& error);
    ~AnonymousFile();
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;

    /// Adds the bytes at the end; false when the system could not write them all.
    bool append(std::string_view bytes);
    /// Reads from `offset` into `into`; returns how many bytes were read (fewer at the end).
    std::size_t readAt(std::uint64_t offset, std::span<char> into) const;
    std::uint64_t size() const { return size_; }

private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    explicit AnonymousFile(Handle handle) : handle_(handle) {}

    Handle handle_;
    std::uint64_t size_ = 0;
};

} // namespace quorvel::cw
