/// @brief Writing recordings through libsndfile, a block at a time, so that a recording of any
/// length is written as it is made.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace quorvel::cw {

/// @brief A mono recording open for writing. The format follows the file's extension: .wav
/// (16-bit), .flac (16-bit), .ogg (Vorbis), .opus (Ogg Opus), .mp3 (MPEG Layer III). Samples
/// beyond full scale are clipped.
///
/// A FLAC or Ogg file is written in whole blocks as the samples come, so a file whose writer
/// never closed it (the program was killed) still reads up to its last block or so.
class RecordingWriter {
public:
    /// @brief Creates (or replaces) the file; nothing with the reason in `error`. `date`, when
    /// not empty, goes into the file's metadata as its date (the DATE comment of FLAC and Ogg,
    /// the creation date of WAV).
    static std::unique_ptr<RecordingWriter> Create(const std::filesystem::path& path,
                                                   double sampleRate, const std::string& date,
                                                   std::string& error);
    /// Closes the file.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    /// @brief Appends the samples; false with the reason in `error` when they could not be
    /// written.
    bool write(std::span<const float> samples, std::string& error);
    /// @brief Finishes the file (its header, the last block); false with the reason in
    /// `error`. Nothing more can be written afterwards.
    bool close(std::string& error);

private:
    struct Impl;
    explicit RecordingWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvel::cw
