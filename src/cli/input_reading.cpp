#include "input_reading.h"

#include "cli.h"
#include "decode_recording.h"
#include "input_content.h"
#include "portable_io.h"
#include "recording.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <system_error>

namespace quorvel {
namespace {

/// Decodes a recording, handing each recovered line on to `take` as it comes, and showing the
/// share done on `progress` when given: one line, rewritten as it grows, cleared before a line
/// is written and at the end.
cw::RecoveredText
DecodeRecovering(const std::function<cw::RecoveredText(const cw::RecordingDecodeOptions&)>& decode,
                 std::string_view shownName, const BlockSink& take, const InputOptions& options,
                 std::optional<std::chrono::sys_seconds> startIfUnknown = {}) {
    if (options.onRecording) {
        options.onRecording();
    }
    cw::RecordingDecodeOptions decoding;
    decoding.start = options.recordingStart;
    decoding.startIfUnknown = startIfUnknown;
    decoding.stopRequested = options.stop;
    std::optional<int> shown;
    bool started = false;
    const auto clear = [&] {
        if (started) {
            *options.progress << '\r' << std::string(shownName.size() + 32, ' ') << '\r'
                              << std::flush;
            started = false;
        }
    };
    decoding.onDoubt = options.onDoubt;
    decoding.onLine = [&](const std::string& line) {
        if (options.progress != nullptr) {
            clear();
        }
        take(line + '\n');
    };
    if (options.progress != nullptr) {
        decoding.progress = [&](std::optional<double> fraction) {
            const std::optional<int> percent =
                fraction ? std::optional(static_cast<int>(std::floor(*fraction * 100)))
                         : std::nullopt;
            if (!started || percent != shown) {
                started = true;
                shown = percent;
                *options.progress << '\r' << Program << ": decoding " << shownName;
                if (percent) {
                    *options.progress << ": " << *percent << '%';
                } else {
                    *options.progress << "...";
                }
                *options.progress << std::flush;
            }
            return true;
        };
    }
    cw::RecoveredText recovered = decode(decoding);
    if (options.progress != nullptr) {
        clear();
    }
    return recovered;
}

/// An input that failed, with the reason.
InputRead Failed(std::string failure, bool textCounts = false) {
    return {{}, std::move(failure), textCounts};
}

/// What decoding a recording, whose lines went on as they came, came to.
InputRead Recovered(const cw::RecoveredText& recovered, std::string_view name) {
    InputRead read;
    if (recovered.outcome != cw::RecoveredText::Outcome::Decoded) {
        read.failure = std::string(name) + ": " + recovered.reason;
        // The lines recovered before a failure (a recording cut short) still count.
        read.textCounts = !recovered.lines.empty();
    }
    return read;
}

/// A log's blocks go on to `take` until one holds a NUL byte: then the input is no text. The
/// bytes read to tell what the input is go on with the first block, so that a log refused in
/// its first block gives nothing at all.
class TextBlocks {
public:
    TextBlocks(const BlockSink& take, std::string start = {})
        : take_(take), start_(std::move(start)) {}

    bool operator()(std::string_view block) {
        if (cw::HoldsNul(start_) || cw::HoldsNul(block)) {
            refused_ = true;
            return false;
        }
        if (!start_.empty()) {
            const bool more = take_(start_);
            start_.clear();
            if (!more) {
                return false;
            }
        }
        return take_(block);
    }

    /// The input has ended: the bytes held back go on unless it was refused.
    void finish() {
        if (!refused_ && !cw::HoldsNul(start_) && !start_.empty()) {
            take_(start_);
        }
        refused_ = refused_ || cw::HoldsNul(start_);
        start_.clear();
    }

    InputRead result(std::string_view name, const std::optional<std::string>& failure) const {
        if (refused_) {
            return Failed(std::string(name) + ": " + std::string(cw::NotTextReason));
        }
        if (failure) {
            return Failed("cannot read " + std::string(name) + ": " + *failure);
        }
        return {};
    }

private:
    const BlockSink& take_;
    std::string start_;
    bool refused_ = false;
};

/// What the bytes arriving on a stream are: their first bytes tell a recording, decoded as it
/// arrives, from a log, which streams on. `recording` says which it was.
InputRead ReadArriving(std::string_view name, ReadAhead& arriving, const BlockSink& take,
                       const InputOptions& options, bool& recording) {
    std::string start(cw::ContentProbeBytes, '\0');
    std::size_t probed = 0;
    while (probed < start.size()) {
        const std::size_t got = arriving.pull(std::span(start).subspan(probed));
        if (got == 0) {
            break;
        }
        probed += got;
    }
    start.resize(probed);
    // A recording on a stream that says nothing of its start began when it began to arrive.
    const auto arrival = std::chrono::floor<std::chrono::seconds>(
        options.wallClock ? options.wallClock() : std::chrono::system_clock::now());
    recording = cw::IsRecordingContent(start);
    if (recording) {
        const cw::PullBytes pull = [&arriving](std::span<char> buffer) {
            return arriving.pull(buffer);
        };
        return Recovered(DecodeRecovering(
                             [&](const cw::RecordingDecodeOptions& decoding) {
                                 return cw::DecodeRecordingStream(name, start, pull, decoding);
                             },
                             name, take, options, arrival),
                         name);
    }
    TextBlocks text(take, std::move(start));
    for (std::string_view block = arriving.next(); !block.empty(); block = arriving.next()) {
        if (!text(block)) {
            break;
        }
    }
    text.finish();
    return text.result(name, std::nullopt);
}

/// A stream read once (standard input, a FIFO, a device), on a thread of its own: a stop then
/// ends the input even while the stream is quiet. That thread may be left behind waiting for
/// input, so it shares the stream.
InputRead ReadStream(std::string_view name, const std::shared_ptr<std::istream>& input,
                     const BlockSink& take, const InputOptions& options) {
    // Reading flushes the stream tied to the input (standard output, for standard input), which
    // the text's output may be using meanwhile.
    std::ostream* const tied = input->tie(nullptr);
    InputRead read;
    bool recording = false;
    bool ended = false;
    {
        ReadAhead arriving(
            [input](char* buffer, std::size_t size) { return ReadArrived(*input, buffer, size); },
            options.stop);
        read = ReadArriving(name, arriving, take, options, recording);
        ended = arriving.ended();
    }
    // Only a reading thread that has seen the end is done with the stream: then its state tells
    // a read error from the end.
    if (ended) {
        input->tie(tied);
        if (input->bad() && (recording || !read.failure)) {
            read = Failed("cannot read " + std::string(name) + ": read error",
                          recording && read.textCounts);
        }
    }
    return read;
}

/// Reads the input; ReadInput puts its name in.
InputRead ReadNamed(const std::string& name, bool standard, std::istream& standardInput,
                    const BlockSink& take, const InputOptions& options) {
    if (standard) {
        // Standard input outlives any reading of it: the pointer owns nothing.
        return ReadStream(name,
                          std::shared_ptr<std::istream>(std::shared_ptr<void>(), &standardInput),
                          take, options);
    }
    const std::filesystem::path path = cw::PathFromUtf8(name);
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        // A FIFO or a device cannot be read twice: it is read as standard input is.
        const auto stream = std::make_shared<std::ifstream>();
        if (std::string reason; !cw::OpenForReading(*stream, path, reason)) {
            return Failed("cannot read " + name + ": " + reason);
        }
        return ReadStream(name, stream, take, options);
    }
    if (cw::IsRecording(path)) {
        return Recovered(DecodeRecovering(
                             [&path](const cw::RecordingDecodeOptions& decoding) {
                                 return cw::DecodeRecording(path, decoding);
                             },
                             name, take, options),
                         name);
    }
    TextBlocks text(take);
    return text.result(name, ReadFileBlocks(path, std::ref(text), options.stop));
}

} // namespace

InputRead ReadInput(std::optional<std::string_view> file, std::istream& standardInput,
                    const BlockSink& take, const InputOptions& options) {
    const bool standard = !file || *file == "-";
    const std::string name = standard ? "standard input" : std::string(*file);
    InputRead read = ReadNamed(name, standard, standardInput, take, options);
    read.name = name;
    return read;
}

} // namespace quorvel
