/// @brief Reading recordings through libsndfile: any format it knows by content (WAV, FLAC,
/// OGG/Vorbis, Opus, MP3, ...), mixed down to mono, in blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::cw {

/// @brief Whether the file is a recording, judged by its content (never by its name): true
/// for a regular file libsndfile recognises and opens. Devices and pipes are never recordings:
/// reading one could wait forever.
bool IsRecording(const std::filesystem::path& path);

/// @brief Whether these bytes, the start of a stream, begin a recording: true when libsndfile
/// recognises them, as IsRecording does a file. For input that can be read only once, such as a
/// pipe, whose first bytes decide what it is before the rest arrives.
bool IsRecordingStart(std::string_view bytes);

/// @brief A time in the file's name as ground-station networks write it,
/// "YYYY-MM-DDThh-mm-ss" anywhere in it ("pass_2026-12-13T10-22-05.ogg"; colons may stand for
/// the time's dashes where the system allows them), read as UTC.
std::optional<std::chrono::sys_seconds> StartTimeInName(const std::filesystem::path& path);

/// @brief The file's path as UTF-8, for messages.
std::string PathText(const std::filesystem::path& path);

/// @brief A recording open for reading, one block at a time; memory does not depend on its
/// length.
class RecordingReader {
public:
    /// @brief The open recording, or nothing with the reason in `error` (without the file's
    /// name: callers put it in front).
    static std::unique_ptr<RecordingReader> Open(const std::filesystem::path& path,
                                                 std::string& error);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    double sampleRate() const;
    int channels() const;
    /// @brief Frames the header announces; nothing when the format does not say.
    std::optional<std::int64_t> frames() const;

    /// @brief When the recording started, as the file says: its BWF origination date and time,
    /// or a DATE comment (Vorbis, FLAC, a WAV's INFO) that holds a time of day, both read as
    /// UTC unless they name a zone; failing those, StartTimeInName. Nothing when none says.
    std::optional<std::chrono::sys_seconds> startTime() const;

    /// @brief Reads the next frames into `mono` (channels averaged) and returns how many; 0 at
    /// the end or on an error.
    std::size_t read(std::span<float> mono);

    /// @brief Why reading stopped early ("truncated: ..."), or empty while all is well. Valid
    /// once read has returned 0.
    const std::string& error() const;

private:
    struct Impl;
    explicit RecordingReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvel::cw
