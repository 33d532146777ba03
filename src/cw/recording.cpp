#include "recording.h"

#include "log_lines.h"
#include "sound_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <vector>

namespace quorvel::cw {

namespace {

SNDFILE* OpenForReading(const std::filesystem::path& path, SF_INFO& info) {
    info = {}; // format 0: libsndfile tells the format from the content
    return detail::OpenSoundFile(path, SFM_READ, info);
}

/// Bytes in memory as a file libsndfile reads.
struct MemoryFile {
    std::string_view bytes;
    sf_count_t at = 0;
};

SF_VIRTUAL_IO MemoryFileIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* file) {
        return static_cast<sf_count_t>(static_cast<MemoryFile*>(file)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* data) {
        auto* file = static_cast<MemoryFile*>(data);
        const auto size = static_cast<sf_count_t>(file->bytes.size());
        const sf_count_t from = whence == SEEK_CUR ? file->at : whence == SEEK_END ? size : 0;
        file->at = std::clamp<sf_count_t>(from + offset, 0, size);
        return file->at;
    };
    io.read = [](void* buffer, sf_count_t count, void* data) {
        auto* file = static_cast<MemoryFile*>(data);
        const sf_count_t got =
            std::min(count, static_cast<sf_count_t>(file->bytes.size()) - file->at);
        std::copy_n(file->bytes.data() + file->at, got, static_cast<char*>(buffer));
        file->at += got;
        return got;
    };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* file) { return static_cast<MemoryFile*>(file)->at; };
    return io;
}

/// The BWF origination date and time ("2026-12-13", "10:22:05"; the standard allows any of
/// "-_:. " as separators), read as UTC: the format names no zone.
std::optional<std::chrono::sys_seconds> BroadcastStart(SNDFILE* file) {
    SF_BROADCAST_INFO info{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &info, sizeof info) != SF_TRUE) {
        return std::nullopt;
    }
    std::string text(info.origination_date, sizeof info.origination_date);
    text += 'T';
    text.append(info.origination_time, sizeof info.origination_time);
    for (const std::size_t at : {4, 7}) {
        text[at] = '-';
    }
    for (const std::size_t at : {13, 16}) {
        text[at] = ':';
    }
    return ReadUtcTime(text);
}

/// A DATE comment with a time of day; a date alone says nothing of when the pass began.
std::optional<std::chrono::sys_seconds> DateCommentStart(SNDFILE* file) {
    const char* date = sf_get_string(file, SF_STR_DATE);
    return date != nullptr ? ReadUtcTime(date) : std::nullopt;
}

} // namespace

std::optional<std::chrono::sys_seconds> StartTimeInName(const std::filesystem::path& path) {
    constexpr std::size_t StampLength = 19;
    const std::string name = PathText(path.stem());
    for (std::size_t at = 0; at + StampLength <= name.size(); ++at) {
        std::string stamp = name.substr(at, StampLength);
        for (const std::size_t colon : {13, 16}) {
            if (stamp[colon] == '-') {
                stamp[colon] = ':';
            }
        }
        if (const auto start = ReadUtcTime(stamp)) {
            return start;
        }
    }
    return std::nullopt;
}

bool IsRecordingStart(std::string_view bytes) {
    MemoryFile memory{bytes};
    SF_VIRTUAL_IO io = MemoryFileIo();
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (file == nullptr) {
        return false;
    }
    sf_close(file);
    return true;
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

bool IsRecording(const std::filesystem::path& path) {
    if (std::error_code code; !std::filesystem::is_regular_file(path, code)) {
        return false;
    }
    SF_INFO info;
    SNDFILE* file = OpenForReading(path, info);
    if (file == nullptr) {
        return false;
    }
    sf_close(file);
    return true;
}

struct RecordingReader::Impl {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::vector<float> frames;
    std::int64_t read = 0;
    bool cutShort = false;
    std::optional<std::chrono::sys_seconds> start;
    std::string error;

    ~Impl() {
        if (file != nullptr) {
            sf_close(file);
        }
    }
};

RecordingReader::RecordingReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordingReader::~RecordingReader() = default;

std::unique_ptr<RecordingReader> RecordingReader::Open(const std::filesystem::path& path,
                                                       std::string& error) {
    std::error_code code;
    if (!std::filesystem::exists(path, code)) {
        error = "no such file";
        return nullptr;
    }
    if (std::filesystem::is_directory(path, code)) {
        error = "a folder, not a recording";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->file = OpenForReading(path, impl->info);
    if (impl->file == nullptr) {
        error = std::string("not a recording (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    if (impl->info.channels < 1) {
        error = "a recording without channels";
        return nullptr;
    }
    // A WAV or AIFF file cut short still opens, its length taken from the file; libsndfile
    // notes in its log that a chunk is shorter than the header says.
    std::string log(4096, '\0');
    sf_command(impl->file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    impl->cutShort = log.find("(should be") != std::string::npos;
    impl->start = BroadcastStart(impl->file);
    if (!impl->start) {
        impl->start = DateCommentStart(impl->file);
    }
    if (!impl->start) {
        impl->start = StartTimeInName(path);
    }
    error.clear();
    return std::unique_ptr<RecordingReader>(new RecordingReader(std::move(impl)));
}

double RecordingReader::sampleRate() const {
    return impl_->info.samplerate;
}

int RecordingReader::channels() const {
    return impl_->info.channels;
}

std::optional<std::int64_t> RecordingReader::frames() const {
    // libsndfile says SF_COUNT_MAX when a stream's length is unknown.
    if (impl_->info.frames <= 0 || impl_->info.frames == SF_COUNT_MAX) {
        return impl_->info.frames == 0 ? std::optional<std::int64_t>(0) : std::nullopt;
    }
    return impl_->info.frames;
}

std::optional<std::chrono::sys_seconds> RecordingReader::startTime() const {
    return impl_->start;
}

std::size_t RecordingReader::read(std::span<float> mono) {
    Impl& d = *impl_;
    if (d.file == nullptr || mono.empty()) {
        return 0;
    }
    const auto channels = static_cast<std::size_t>(d.info.channels);
    sf_count_t got = 0;
    if (channels == 1) {
        got = sf_readf_float(d.file, mono.data(), static_cast<sf_count_t>(mono.size()));
    } else {
        d.frames.resize(mono.size() * channels);
        got = sf_readf_float(d.file, d.frames.data(), static_cast<sf_count_t>(mono.size()));
        for (sf_count_t i = 0; i < got; ++i) {
            float total = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                total += d.frames[static_cast<std::size_t>(i) * channels + c];
            }
            mono[static_cast<std::size_t>(i)] = total / static_cast<float>(channels);
        }
    }
    got = std::max<sf_count_t>(got, 0);
    d.read += got;
    if (got == 0) {
        const int code = sf_error(d.file);
        const std::optional<std::int64_t> announced = frames();
        if (code != SF_ERR_NO_ERROR) {
            d.error = std::string("damaged or truncated recording (") + sf_error_number(code) + ")";
        } else if (announced && d.read < *announced) {
            d.error = "truncated recording: " + std::to_string(d.read) + " of " +
                      std::to_string(*announced) + " frames";
        } else if (d.cutShort) {
            d.error = "truncated recording: the file is shorter than its header says";
        }
        sf_close(d.file);
        d.file = nullptr;
    }
    return static_cast<std::size_t>(got);
}

const std::string& RecordingReader::error() const {
    return impl_->error;
}

} // namespace quorvel::cw
