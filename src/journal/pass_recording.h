/// @brief The audio of a pass, recorded beside the journal as it is received, so that the pass
/// can be decoded again later with the times it was received at.
#pragma once

#include "recording_writer.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace quorvel {

/// @brief Records mono audio to "pass_YYYY-MM-DDTHH-MM-SS.flac" (the UTC time of its first
/// sample; "_2", "_3" … after it when that name is taken), with that time in the file's DATE
/// comment as ISO 8601 ("2026-12-13T10:22:05Z").
///
/// The recording begins with the first sample captured at or after a whole second, so that
/// the whole-second date is the time of its first sample and an offset into the recording
/// plus the date is the time a sound was received.
class PassRecording {
public:
    PassRecording(std::filesystem::path folder, double sampleRate);

    /// @brief Records the samples, the first of which was captured at `firstSample`. The file
    /// is made when the first whole second arrives. False with the reason in `error` when it
    /// cannot be made or written; nothing more is recorded then.
    bool push(std::span<const float> samples, std::chrono::system_clock::time_point firstSample,
              std::string& error);
    /// @brief Completes the file; false with the reason in `error`.
    bool finish(std::string& error);

    /// @brief The file, once made; empty before.
    const std::filesystem::path& path() const { return path_; }

private:
    bool begin(std::chrono::sys_seconds start, std::string& error);

    std::filesystem::path folder_;
    double sampleRate_;
    std::filesystem::path path_;
    std::unique_ptr<cw::RecordingWriter> writer_;
    bool failed_ = false;
};

} // namespace quorvel
