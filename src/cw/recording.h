/// @brief Reading recordings through libsndfile: any format it knows (WAV, FLAC, OGG/Vorbis,
/// Opus, MP3, ...), from a named file or from a stream read once, mixed down to mono, in blocks.
#pragma once

#include "input_content.h"
#include "portable_io.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::cw {

/// @brief Whether the file is a recording, judged by its content (never by its name): a regular
/// file that begins a known audio container (see ContainerOf). Devices and pipes are not looked
/// at here: reading one could wait forever, and what is read is gone.
bool IsRecording(const std::filesystem::path& path);

/// @brief A time in the file's name as ground-station networks write it,
/// "YYYY-MM-DDThh-mm-ss" anywhere in it ("pass_2026-12-13T10-22-05.ogg"; colons may stand for
/// the time's dashes where the system allows them), read as UTC.
std::optional<std::chrono::sys_seconds> StartTimeInName(const std::filesystem::path& path);

/// @brief Fills `buffer` with the next bytes of a stream read once and returns how many; 0 at
/// its end. Waits until some arrive.
using PullBytes = std::function<std::size_t(std::span<char> buffer)>;

/// @brief A recording open for reading, one block at a time; memory does not depend on its
/// length or on what its header claims.
class RecordingReader {
public:
    /// @brief The open recording, or nothing with the reason in `error` (without the file's
    /// name: callers put it in front).
    static std::unique_ptr<RecordingReader> Open(const std::filesystem::path& path,
                                                 std::string& error);
    /// @brief A recording arriving on a stream that can be read only once (standard input, a
    /// pipe), whose first bytes `start` were taken from it already to tell what it is. Formats
    /// read front to back are decoded as they arrive; others need the whole stream first, kept
    /// in a temporary file that has no name (see AnonymousFile).
    static std::unique_ptr<RecordingReader> OpenStream(std::string_view start, PullBytes pull,
                                                       std::string& error);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    double sampleRate() const;
    int channels() const;
    /// @brief Frames the header announces; nothing when the format does not say (or, on a
    /// stream, says only that the writer could not know).
    std::optional<std::int64_t> frames() const;

    /// @brief When the recording started, as the file says: its BWF origination date and time,
    /// or a DATE comment (Vorbis, FLAC, a WAV's INFO) that holds a time of day, both read as
    /// UTC unless they name a zone; failing those, StartTimeInName. Nothing when none says.
    std::optional<std::chrono::sys_seconds> startTime() const;

    /// @brief Reads the next frames into `mono` (channels averaged; a sample that is not a
    /// number is read as silence) and returns how many; 0 at the end or on an error.
    std::size_t read(std::span<float> mono);

    /// @brief Why reading stopped early ("truncated recording: ...", "damaged ..."), or empty
    /// while all is well. Valid once read has returned 0.
    const std::string& error() const;

private:
    struct Impl;
    explicit RecordingReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvel::cw
