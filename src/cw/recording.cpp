#include "recording.h"

#include "container_end.h"
#include "log_lines.h"
#include "sound_file.h"
#include "stream_io.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>
#include <vector>

namespace quorvel::cw {

namespace {

/// Samples mixed down at a time, whatever the channel count: what a header says allocates
/// nothing beyond this.
constexpr std::size_t MixSamples = std::size_t{1} << 14;

/// Samples are clipped to this magnitude, so that the decoder's powers and sums stay finite:
/// full scale is 1, and 32768 in float files some programs leave unscaled.
constexpr float SampleLimit = 65536.0f;

/// On a stream, a header announcing this many bytes of samples or more says only that its
/// writer, unable to seek back, could not know the length (0x7FFFF000 and 0xFFFFFFFF are
/// usual); a length a header really promises is smaller.
constexpr std::uint64_t PlaceholderBytes = 0x7FFF0000;

/// Bytes read at a time when a file passes through the end check.
constexpr std::size_t CheckBlockBytes = std::size_t{1} << 16;

/// libsndfile's reason, as a phrase: without the full stop.
std::string SoundFileReason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

/// Bytes a sample takes in the file, when the encoding is plain; 0 otherwise.
std::uint64_t SampleBytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

/// Whether the format's reader takes a read that gives less than it asked for and asks again:
/// libFLAC and libogg gather a frame or page from pieces, and ask for more than they need.
bool TakesPartialReads(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG;
}

/// A WAV or AIFF file cut short still opens, its length taken from the file; libsndfile notes
/// in its log each chunk that is shorter than its header says ("data : 436160 (should be
/// 290758)"). A placeholder size, written by a program that could not seek back, is no claim.
bool LogSaysCutShort(std::string_view log) {
    constexpr std::string_view Mark = " (should be ";
    for (std::size_t at = log.find(Mark); at != std::string_view::npos;
         at = log.find(Mark, at + 1)) {
        const std::size_t colon = log.rfind(':', at);
        if (colon == std::string_view::npos || colon + 2 > at) {
            continue;
        }
        const std::string_view number = log.substr(colon + 2, at - colon - 2);
        std::uint64_t claimed = 0;
        const auto [end, failure] =
            std::from_chars(number.data(), number.data() + number.size(), claimed);
        if (failure == std::errc() && end == number.data() + number.size() &&
            claimed < PlaceholderBytes) {
            return true;
        }
    }
    return false;
}

/// The file's first bytes, enough to tell its content.
std::string FileStart(const std::filesystem::path& path) {
    std::string start(ContentProbeBytes, '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return start;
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// libsndfile 1.2.0 leaves a Vorbis header's details allocated when it refuses a damaged Ogg
// Vorbis stream (its vorbis_info is never cleared on that path), and libvorbis loses a block of
// its own on some damaged headers: the leak checker of a sanitized build is told, so that it
// reports only leaks of ours. The library's name matches where no symbolizer names functions.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:vorbis_info_init\nleak:libvorbis.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
#endif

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

bool IsRecording(const std::filesystem::path& path) {
    if (std::error_code code; !std::filesystem::is_regular_file(path, code)) {
        return false;
    }
    return IsRecordingContent(FileStart(path));
}

struct RecordingReader::Impl {
    explicit Impl(Container container) : container(container), endCheck(container) {}
    ~Impl() {
        if (file != nullptr) {
            sf_close(file);
        }
    }

    /// After sf_open: what the recording says of itself, or why it cannot be read.
    bool opened(std::string& error);
    /// Once the samples have ended: why early, if they did.
    void endReading();

    Container container;
    ContainerEndCheck endCheck;
    std::filesystem::path path;               ///< a named file's, for the end check
    std::unique_ptr<detail::StreamIo> stream; ///< a stream's bytes
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::optional<std::int64_t> announced;
    bool announcedIsPromise = false; ///< reading fewer frames means the recording was cut
    bool cutShort = false;
    std::optional<std::chrono::sys_seconds> start;
    std::vector<float> mix;
    std::int64_t read = 0;
    std::string error;
};

bool RecordingReader::Impl::opened(std::string& reason) {
    if (file == nullptr) {
        reason = stream && !stream->error().empty()
                     ? stream->error()
                     : "unsupported or damaged recording (" + SoundFileReason(nullptr) + ")";
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        reason = "unsupported or damaged recording (no channels or no sample rate)";
        return false;
    }
    // libsndfile says SF_COUNT_MAX when a stream's length is unknown; an MPEG file's length is
    // often an estimate, and its end is checked frame by frame instead.
    if (info.frames >= 0 && info.frames != SF_COUNT_MAX) {
        announced = info.frames;
        announcedIsPromise = container != Container::Mpeg;
    }
    if (stream && announced) {
        const auto samples =
            static_cast<std::uint64_t>(*announced) * static_cast<std::uint64_t>(info.channels);
        const std::uint64_t bytes = samples * SampleBytes(info.format);
        if (bytes >= PlaceholderBytes ||
            samples >= static_cast<std::uint64_t>(detail::StreamIo::UnknownLength) / 8) {
            announced.reset();
        }
    }
    std::string log(4096, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    cutShort = LogSaysCutShort(log);
    start = BroadcastStart(file);
    if (!start) {
        start = DateCommentStart(file);
    }
    return true;
}

void RecordingReader::Impl::endReading() {
    if (const int code = sf_error(file); code != SF_ERR_NO_ERROR) {
        error = "damaged or truncated recording (" + SoundFileReason(file) + ")";
    } else if (stream && !stream->error().empty()) {
        error = stream->error();
    } else {
        if (ContainerEndCheck::Reads(container)) {
            // Every byte passes the check: the rest of a stream, or the named file once more.
            if (stream) {
                stream->drain();
            } else {
                std::ifstream bytes(path, std::ios::binary);
                std::vector<char> block(CheckBlockBytes);
                while (bytes.read(block.data(), static_cast<std::streamsize>(block.size())) ||
                       bytes.gcount() > 0) {
                    endCheck.push({block.data(), static_cast<std::size_t>(bytes.gcount())});
                }
            }
        }
        if (const std::optional<std::string> cut = endCheck.finish()) {
            error = *cut;
        } else if (announcedIsPromise && announced && read < *announced) {
            error = "truncated recording: " + std::to_string(read) + " of " +
                    std::to_string(*announced) + " frames";
        } else if (cutShort) {
            error = "truncated recording: the file is shorter than its header says";
        }
    }
    sf_close(file);
    file = nullptr;
}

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
    auto impl = std::make_unique<Impl>(ContainerOf(FileStart(path)));
    impl->path = path;
    impl->file = detail::OpenSoundFile(path, SFM_READ, impl->info); // format told by content
    if (!impl->opened(error)) {
        return nullptr;
    }
    if (!impl->start) {
        impl->start = StartTimeInName(path);
    }
    error.clear();
    return std::unique_ptr<RecordingReader>(new RecordingReader(std::move(impl)));
}

std::unique_ptr<RecordingReader> RecordingReader::OpenStream(std::string_view start, PullBytes pull,
                                                             std::string& error) {
    auto impl = std::make_unique<Impl>(ContainerOf(start));
    impl->stream = std::make_unique<detail::StreamIo>(
        start, std::move(pull),
        [check = &impl->endCheck](std::string_view bytes) { check->push(bytes); });
    SF_VIRTUAL_IO io = detail::StreamIo::Callbacks();
    impl->file = sf_open_virtual(&io, SFM_READ, &impl->info, impl->stream.get());
    if (impl->file == nullptr && impl->stream->error().empty()) {
        impl->stream->rewind();
        impl->info = {};
        impl->file = sf_open_virtual(&io, SFM_READ, &impl->info, impl->stream.get());
    }
    if (!impl->opened(error)) {
        return nullptr;
    }
    impl->stream->readForwardOnly(TakesPartialReads(impl->info.format));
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
    return impl_->announced;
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
    std::size_t done = 0;
    if (channels == 1) {
        done = static_cast<std::size_t>(std::max<sf_count_t>(
            sf_readf_float(d.file, mono.data(), static_cast<sf_count_t>(mono.size())), 0));
    } else {
        // A block of frames at a time, averaged into `mono` as it comes.
        const std::size_t blockFrames = std::max<std::size_t>(1, MixSamples / channels);
        while (done < mono.size()) {
            const std::size_t wanted = std::min(blockFrames, mono.size() - done);
            d.mix.resize(wanted * channels);
            const auto got = static_cast<std::size_t>(std::max<sf_count_t>(
                sf_readf_float(d.file, d.mix.data(), static_cast<sf_count_t>(wanted)), 0));
            for (std::size_t i = 0; i < got; ++i) {
                float total = 0;
                for (std::size_t c = 0; c < channels; ++c) {
                    total += d.mix[i * channels + c];
                }
                mono[done + i] = total / static_cast<float>(channels);
            }
            done += got;
            if (got < wanted) {
                break;
            }
        }
    }
    for (float& sample : mono.first(done)) {
        sample = std::isfinite(sample) ? std::clamp(sample, -SampleLimit, SampleLimit) : 0.0f;
    }
    d.read += static_cast<std::int64_t>(done);
    if (done == 0) {
        d.endReading();
    }
    return done;
}

const std::string& RecordingReader::error() const {
    return impl_->error;
}

} // namespace quorvel::cw
