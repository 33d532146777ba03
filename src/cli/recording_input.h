/// @brief Recordings given to the command-line decoder wherever it takes a log: told from logs
/// by their content, decoded to beacon text, with progress on a terminal.
#pragma once

#include "decode_recording.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel {

/// @brief Whether the path names a recording: a regular file the audio reader recognises.
/// Pipes and devices are read as logs, since probing them would consume what they deliver.
bool NamesRecording(const std::filesystem::path& path);

/// @brief Decodes the recording. When `progress` is given (standard error on a terminal), the
/// share done is shown on one line there, rewritten as it grows and cleared at the end.
cw::RecoveredText DecodeRecordingFile(const std::filesystem::path& path, std::string_view shownName,
                                      std::ostream* progress);

/// @brief The recovered lines as the input box would hold them, "\n" after each line.
std::string RecoveredBeaconText(const cw::RecoveredText& recovered);

/// @brief A recording that arrives on standard input, kept in a temporary file (the audio
/// reader needs to seek), which is removed again when this object goes.
class SpooledRecording {
public:
    /// A new, empty temporary file of this process's own, or nothing with the reason.
    static std::unique_ptr<SpooledRecording> Create(std::string& error);
    ~SpooledRecording();
    SpooledRecording(const SpooledRecording&) = delete;
    SpooledRecording& operator=(const SpooledRecording&) = delete;

    /// Appends the bytes; close() tells when writing has failed.
    void write(std::string_view bytes);
    /// Ends writing; the reason when the file could not be completed.
    std::optional<std::string> close();
    const std::filesystem::path& path() const { return path_; }

private:
    SpooledRecording(std::filesystem::path path, std::FILE* file);

    std::filesystem::path path_;
    std::FILE* file_;
    bool failed_ = false;
};

} // namespace quorvel
