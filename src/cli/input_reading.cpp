#include "input_reading.h"

#include "cli.h"
#include "decode_recording.h"
#include "input_content.h"
#include "portable_io.h"
#include "recording.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

namespace quorvel {
namespace {

/// Decodes a recording, showing the share done on `progress` when given: one line, rewritten
/// as it grows and cleared at the end.
cw::RecoveredText
DecodeShowingProgress(const std::function<cw::RecoveredText(const cw::DecodeProgress&)>& decode,
                      std::string_view shownName, std::ostream* progress) {
    if (progress == nullptr) {
        return decode({});
    }
    std::optional<int> shown;
    bool started = false;
    const auto show = [&](std::optional<double> fraction) {
        const std::optional<int> percent =
            fraction ? std::optional(static_cast<int>(std::floor(*fraction * 100))) : std::nullopt;
        if (!started || percent != shown) {
            started = true;
            shown = percent;
            *progress << '\r' << Program << ": decoding " << shownName;
            if (percent) {
                *progress << ": " << *percent << '%';
            } else {
                *progress << "...";
            }
            *progress << std::flush;
        }
        return true;
    };
    cw::RecoveredText recovered = decode(show);
    *progress << '\r' << std::string(shownName.size() + 32, ' ') << '\r' << std::flush;
    return recovered;
}

/// An input that failed, with the reason.
InputRead Failed(std::string failure, bool textCounts = false) {
    return {{}, std::move(failure), textCounts};
}

/// Hands the recovered lines on as the input box would hold them, and says what failed.
InputRead TakeRecovered(const cw::RecoveredText& recovered, std::string_view name,
                        const BlockSink& take) {
    InputRead read;
    if (recovered.outcome != cw::RecoveredText::Outcome::Decoded) {
        read.failure = std::string(name) + ": " + recovered.reason;
        // The lines recovered before a failure (a recording cut short) still count.
        read.textCounts = !recovered.lines.empty();
    }
    std::string text;
    for (const std::string& line : recovered.lines) {
        text += line;
        text += '\n';
    }
    take(text);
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

/// A stream read once (standard input, a FIFO, a device): its first bytes tell a recording,
/// decoded as it arrives, from a log, which streams on.
InputRead ReadStream(std::string_view name, std::istream& input, const BlockSink& take,
                     std::ostream* progress) {
    // Reading flushes the stream tied to the input (standard output, for standard input), which
    // the text's output may be using meanwhile.
    std::ostream* const tied = input.tie(nullptr);
    std::string start(cw::ContentProbeBytes, '\0');
    input.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(input.gcount()));
    InputRead read;
    if (input.bad()) {
        read = Failed("cannot read " + std::string(name) + ": read error");
    } else if (cw::IsRecordingContent(start)) {
        const cw::PullBytes pull = [&input](std::span<char> buffer) {
            input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            return static_cast<std::size_t>(input.gcount());
        };
        read = TakeRecovered(DecodeShowingProgress(
                                 [&](const cw::DecodeProgress& shown) {
                                     return cw::DecodeRecordingStream(name, start, pull, shown);
                                 },
                                 name, progress),
                             name, take);
        if (input.bad()) {
            read = Failed("cannot read " + std::string(name) + ": read error", read.textCounts);
        }
    } else {
        TextBlocks text(take, std::move(start));
        std::optional<std::string> failure;
        if (!input.eof()) {
            failure = ReadStreamBlocks(input, std::ref(text));
        }
        text.finish();
        read = text.result(name, failure);
    }
    input.tie(tied);
    return read;
}

/// Reads the input; ReadInput puts its name in.
InputRead ReadNamed(const std::string& name, bool standard, std::istream& standardInput,
                    const BlockSink& take, std::ostream* progress) {
    if (standard) {
        return ReadStream(name, standardInput, take, progress);
    }
    const std::filesystem::path path = cw::PathFromUtf8(name);
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        // A FIFO or a device cannot be read twice: it is read as standard input is.
        errno = 0;
        std::ifstream stream(path, std::ios::binary);
        if (!stream) {
            return Failed("cannot read " + name + ": " + std::strerror(errno));
        }
        return ReadStream(name, stream, take, progress);
    }
    if (cw::IsRecording(path)) {
        return TakeRecovered(DecodeShowingProgress(
                                 [&path](const cw::DecodeProgress& shown) {
                                     return cw::DecodeRecording(path, shown);
                                 },
                                 name, progress),
                             name, take);
    }
    TextBlocks text(take);
    return text.result(name, ReadFileBlocks(path, std::ref(text)));
}

} // namespace

InputRead ReadInput(std::optional<std::string_view> file, std::istream& standardInput,
                    const BlockSink& take, std::ostream* progress) {
    const bool standard = !file || *file == "-";
    const std::string name = standard ? "standard input" : std::string(*file);
    InputRead read = ReadNamed(name, standard, standardInput, take, progress);
    read.name = name;
    return read;
}

} // namespace quorvel
