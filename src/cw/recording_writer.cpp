/*
 * Writes mono float samples to a file through libsndfile, with the encoding chosen by the path's
 * extension. Create maps the extension, opens the file, turns on clipping and sets the date before
 * any sample, then wraps the handle in Impl. write appends samples while the handle is open. close
 * releases it and sets it to null, so later writes report the recording closed and the
 * destructor's close does nothing.
 */
#include "recording_writer.h"

#include "sound_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quorvel::cw {

struct RecordingWriter::Impl {
    SNDFILE* file = nullptr;
};

namespace {

/// The libsndfile format for the file's extension, or 0 for one it is not written as.
int FormatOf(const std::filesystem::path& path) {
    // Lowercased so ".WAV" and ".Flac" match too; a path with no extension gives an empty string
    // and so 0.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".wav") {
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    }
    if (extension == ".flac") {
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    }
    if (extension == ".ogg") {
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    if (extension == ".opus") {
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    if (extension == ".mp3") {
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

} // namespace

std::unique_ptr<RecordingWriter> RecordingWriter::Create(const std::filesystem::path& path,
                                                         double sampleRate, const std::string& date,
                                                         std::string& error) {
    SF_INFO info{};
    // Rounded to the nearest whole rate, e.g. 11025.4 becomes 11025.
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = 1;
    info.format = FormatOf(path);
    if (info.format == 0) {
        error = "unknown recording format '" + path.extension().string() +
                "' (use .wav, .flac, .ogg, .opus or .mp3)";
        return nullptr;
    }
    SNDFILE* file = detail::OpenSoundFile(path, SFM_WRITE, info);
    if (file == nullptr) {
        // No handle exists yet, so the library's last open error is reported.
        error = std::string("cannot write: ") + sf_strerror(nullptr);
        return nullptr;
    }
    // Clip instead of wrapping around when peaks pass full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Metadata goes into the header, which FLAC and Ogg write before the first samples.
    if (!date.empty() && sf_set_string(file, SF_STR_DATE, date.c_str()) != 0) {
        error = std::string("cannot write its date: ") + sf_strerror(file);
        sf_close(file);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(std::move(impl)));
}

RecordingWriter::RecordingWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RecordingWriter::~RecordingWriter() {
    // Errors on this close are lost; callers who need them call close first.
    std::string ignored;
    close(ignored);
}

bool RecordingWriter::write(std::span<const float> samples, std::string& error) {
    if (impl_->file == nullptr) {
        error = "cannot write: the recording is closed";
        return false;
    }
    // With one channel a frame is one sample, so the span's size is the frame count.
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_writef_float(impl_->file, samples.data(), count) != count) {
        error = std::string("cannot write: ") + sf_strerror(impl_->file);
        return false;
    }
    return true;
}

bool RecordingWriter::close(std::string& error) {
    if (impl_->file == nullptr) {
        return true;
    }
    const int closed = sf_close(impl_->file);
    // Set to null before the result is checked, so a failed close is never tried again.
    impl_->file = nullptr;
    if (closed != 0) {
        // The handle is gone, so the code itself is turned into text.
        error = std::string("cannot finish: ") + sf_error_number(closed);
        return false;
    }
    return true;
}

} // namespace quorvel::cw
