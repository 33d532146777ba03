#include "cli.h"

#include "block_reading.h"
#include "input_reading.h"
#include "line_check.h"
#include "log_lines.h"
#include "morse_decoder.h"
#include "output.h"
#include "portable_io.h"
#include "raw_input.h"
#include "recording.h"
#include "stream_decoder.h"
#include "text_output.h"
#include "utf8.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvel {
namespace {

constexpr std::string_view Usage =
    R"(Usage: quorvel-decode [--json | --csv | --check | --text] [--start-time TIME] [FILE]
       quorvel-decode --raw RATE [--json | --csv | --check | --text] [--start-time TIME] [FILE]

Decodes a copied STARS-Me CW telemetry log (UTF-8 text, any line ends), a
recording of a pass (WAV, FLAC, OGG, Opus, MP3: told apart by their content), or
a receiver's raw audio, and prints the sending unit, the lines of each kind and
every frame's values.

  FILE      the log or recording to read; standard input when absent or "-"
  --json    one JSON object: header, counts, records and times of each kind
  --csv     CSV rows: kind,frame,channel,caption,unit,value,time_utc
  --check   list the lines that were probably miscopied, as LINE:COLUMN: message;
            exit status 1 when there is any, 0 when there is none
  --text    the beacon text, one element per line: the lines recovered from a
            recording, with time lines ("# 2026-12-13T10:22:05Z"), or a log's
            lines as read
  --raw RATE
            read FILE or standard input as raw audio, signed 16-bit little-endian
            mono samples at RATE Hz (8000 to 192000), as rtl_fm, arecord -t raw
            and parec send it; a live stream's lines are timed by the clock
  --start-time TIME
            when the recording or raw audio started, in ISO 8601
            ("2026-12-13T10:22:05Z"; UTC unless a zone is given); without it a
            recording's own start is used, else offsets into it ("# +00:01:23")
  --version show the version
  --help    show this help

From a recording or raw audio, --text, --check and --csv write each beacon line
(or its record) as soon as it is decoded; the report and --json follow at the
end. SIGINT or SIGTERM ends the input there: what was received is decoded and
written.
)";

constexpr std::string_view Version = "quorvel-decode " QUORVEL_VERSION "\n";

enum class Format { Report, Csv, Json, Check, Text };

struct Options {
    Format format = Format::Report;
    std::optional<std::string_view> file;
    /// --raw: the sample rate of raw audio.
    std::optional<double> rawRate;
    std::optional<std::chrono::sys_seconds> startTime;
    bool help = false;
    bool version = false;
};

std::optional<Format> FormatOption(std::string_view argument) {
    if (argument == "--json") {
        return Format::Json;
    }
    if (argument == "--csv") {
        return Format::Csv;
    }
    if (argument == "--check") {
        return Format::Check;
    }
    if (argument == "--text") {
        return Format::Text;
    }
    return std::nullopt;
}

/// A whole number of hertz the Morse decoder takes.
std::optional<double> ReadSampleRate(std::string_view text) {
    int rate = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (failure != std::errc() || end != text.data() + text.size() || text.empty() ||
        rate < cw::MorseDecoder::MinSampleRate || rate > cw::MorseDecoder::MaxSampleRate) {
        return std::nullopt;
    }
    return rate;
}

/// Parses the arguments, or writes the reason to `error` and returns nothing.
std::optional<Options> ParseArguments(std::span<const std::string_view> arguments,
                                      std::ostream& error) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // An option with a value takes it from "--name=VALUE" or from the next argument.
        const auto value = [&](std::string_view name) -> std::optional<std::string_view> {
            if (argument.starts_with(name) && argument.substr(name.size()).starts_with('=')) {
                return argument.substr(name.size() + 1);
            }
            if (argument == name && i + 1 < arguments.size()) {
                return arguments[++i];
            }
            return std::nullopt;
        };
        const auto named = [&](std::string_view name) {
            return argument == name ||
                   (argument.starts_with(name) && argument.substr(name.size()).starts_with('='));
        };
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (named("--raw")) {
            const std::optional<std::string_view> rate = value("--raw");
            options.rawRate = rate ? ReadSampleRate(*rate) : std::nullopt;
            if (!options.rawRate) {
                error << Program << ": --raw needs the sample rate in Hz, a whole number from "
                      << cw::MorseDecoder::MinSampleRate << " to "
                      << cw::MorseDecoder::MaxSampleRate;
                if (rate) {
                    error << ", not '" << *rate << "'";
                }
                error << '\n';
                return std::nullopt;
            }
        } else if (named("--start-time")) {
            const std::optional<std::string_view> time = value("--start-time");
            options.startTime = time ? ReadUtcTime(*time) : std::nullopt;
            if (!options.startTime) {
                error << Program
                      << ": --start-time needs a date and time in ISO 8601, such as "
                         "2026-12-13T10:22:05Z";
                if (time) {
                    error << ", not '" << *time << "'";
                }
                error << '\n';
                return std::nullopt;
            }
        } else if (const std::optional<Format> format = FormatOption(argument)) {
            if (options.format != Format::Report && options.format != *format) {
                error << Program
                      << ": only one of --json, --csv, --check and --text can be given\n";
                return std::nullopt;
            }
            options.format = *format;
        } else if (argument.size() > 1 && argument.starts_with('-')) {
            error << Program << ": unknown option " << argument << " (see --help)\n";
            return std::nullopt;
        } else if (options.file) {
            error << Program << ": more than one file given: " << *options.file << " and "
                  << argument << '\n';
            return std::nullopt;
        } else {
            options.file = argument;
        }
    }
    return options;
}

/// Where the beacon text goes as it is read: the decoder (and the check), and for --text the
/// output as well; for --csv from audio, each record's rows as soon as its line is decoded. The
/// output is flushed after every block and every recovered line, so that a stream's lines go
/// out as they come; once writing fails, the input is read no further.
class BeaconTextSink {
public:
    BeaconTextSink(Format format, std::ostream& output)
        : format_(format), output_(output),
          decoder_(format == Format::Check
                       ? StreamDecoder::FindingSink([this](const LineFinding& finding) {
                             found_ = true;
                             output_ << finding.line << ':' << finding.column << ": "
                                     << finding.message << '\n';
                         })
                       : StreamDecoder::FindingSink(),
                   &knownDoubts_) {
        if (format == Format::Text) {
            text_.emplace(output);
        }
    }

    /// From now on --csv writes each record as it is decoded, in the order they come (audio
    /// is decoded line by line), where a log's come at the end, kind by kind.
    void streamRecords() { streamingRecords_ = format_ == Format::Csv; }
    bool streamingRecords() const { return streamingRecords_; }

    /// The CSV header, unless a record has written it.
    void writeCsvHeader() {
        if (!csvHeaderWritten_) {
            csvHeaderWritten_ = true;
            WriteCsvHeader(output_);
        }
    }

    /// Bytes of a log, or lines of the text recovered from audio.
    void push(std::string_view bytes) {
        decoder_.push(bytes);
        if (text_) {
            text_->push(bytes);
        }
        if (streamingRecords_) {
            writeNewRecords();
        }
        flush();
    }

    /// A line of the text recovered from audio.
    void pushLine(const std::string& line) { push(line + '\n'); }

    void finish() {
        decoder_.finish();
        if (text_) {
            text_->finish();
        }
        if (streamingRecords_) {
            writeNewRecords();
        }
        flush();
    }

    const StreamDecoder& decoder() const { return decoder_; }
    bool found() const { return found_; }
    /// Why writing failed (an errno value), or 0 while it has not.
    int writeFailure() const { return writeFailure_; }

    void flush() {
        output_.flush();
        if (!output_ && writeFailure_ == 0) {
            writeFailure_ = errno != 0 ? errno : EIO;
        }
    }

    /// What the Morse reader knew of the doubtful lines it recovered, for the check.
    KnownDoubts& knownDoubts() { return knownDoubts_; }

private:
    void writeNewRecords() {
        const TelemetryState& state = decoder_.state();
        for (const FrameKind& kind : FrameKinds) {
            const FrameTable& table = state.table(kind.type);
            int& written = recordsWritten_[static_cast<std::size_t>(kind.type)];
            for (; written < table.storedCount(); ++written) {
                writeCsvHeader();
                WriteCsvRecord(kind.type, written + 1, table.record(written + 1),
                               table.time(written + 1), output_);
            }
        }
    }

    Format format_;
    std::ostream& output_;
    bool streamingRecords_ = false;
    bool csvHeaderWritten_ = false;
    std::array<int, FrameKinds.size()> recordsWritten_{};
    bool found_ = false;
    KnownDoubts knownDoubts_;
    int writeFailure_ = 0;
    StreamDecoder decoder_;
    std::optional<TextOutput> text_;
};

} // namespace

int RunDecodeCommand(std::span<const std::string_view> arguments, std::istream& input,
                     std::ostream& output, std::ostream& error, const Surroundings& surroundings) {
    const std::optional<Options> options = ParseArguments(arguments, error);
    if (!options) {
        return ExitUsage;
    }
    if (options->help) {
        output << Usage;
        return ExitSuccess;
    }
    if (options->version) {
        output << Version;
        return ExitSuccess;
    }
    const bool standardInput = !options->file || *options->file == "-";
    const std::string inputName = standardInput ? "standard input" : std::string(*options->file);
    const auto cannotRead = [&](const std::string& reason) {
        error << Program << ": cannot read " << inputName << ": " << reason << '\n';
        return ExitUsage;
    };

    // The text streams through the decoder, and the check, as it is read: nothing of it is kept
    // beyond the start of the line being read, and findings are written as their lines end. A
    // recording or raw audio is decoded as it is read, its beacon text taking the same way
    // line by line.
    BeaconTextSink sink(options->format, output);
    const auto signalled = [&surroundings] {
        return surroundings.stopRequested != nullptr && surroundings.stopRequested->load();
    };
    const StopRequested stop = [&] { return signalled() || sink.writeFailure() != 0; };
    const cw::RecoveredLineSink onLine = [&sink](const std::string& line) { sink.pushLine(line); };
    const cw::DoubtSink learnDoubt = [&sink](const LineDoubt& doubt) {
        sink.knownDoubts().add(doubt);
    };
    int status = ExitSuccess;
    const auto failed = [&](const std::string& reason) {
        error << Program << ": " << inputName << ": " << reason << '\n';
        status = ExitUsage;
    };

    if (options->rawRate) {
        sink.streamRecords();
        RawAudioOptions raw{*options->rawRate,      standardInput, options->startTime,
                            surroundings.wallClock, onLine,        stop};
        raw.onDoubt = learnDoubt;
        std::ifstream file;
        if (!standardInput) {
            const std::filesystem::path path = cw::PathFromUtf8(inputName);
            if (cw::IsRecording(path)) {
                error << Program << ": " << inputName
                      << " is a recording, not raw audio: leave out --raw to decode it\n";
                return ExitUsage;
            }
            if (std::string reason; !cw::OpenForReading(file, path, reason)) {
                return cannotRead(reason);
            }
            // A file holds audio of the past; a pipe or a device is a live stream.
            std::error_code code;
            raw.live = !std::filesystem::is_regular_file(path, code);
            if (!raw.live && !raw.start) {
                raw.start = cw::StartTimeInName(path);
            }
        }
        const RawAudioRead read = DecodeRawAudio(standardInput ? input : file, raw);
        if (read.refused) {
            failed(*read.failure);
            return ExitUsage;
        }
        if (read.failure) {
            failed(*read.failure);
        } else if (!read.heardCharacters && !signalled()) {
            failed("no Morse signal found");
        }
    } else {
        InputOptions reading;
        reading.stop = stop;
        reading.recordingStart = options->startTime;
        reading.wallClock = surroundings.wallClock;
        reading.progress = surroundings.errorIsTerminal ? &error : nullptr;
        reading.onDoubt = learnDoubt;
        bool recording = false;
        reading.onRecording = [&] {
            recording = true;
            sink.streamRecords();
        };
        const InputRead read = ReadInput(
            options->file, input,
            [&](std::string_view block) {
                sink.push(block);
                return true;
            },
            reading);
        if (read.failure) {
            error << Program << ": " << *read.failure << '\n';
            if (!read.textCounts) {
                return ExitUsage;
            }
            status = ExitUsage;
        }
        if (!recording && options->startTime) {
            error << Program << ": " << inputName
                  << " is a log: --start-time is left out, its time lines hold its times\n";
        }
    }
    sink.finish();
    if (const std::string notice = Utf8Notice(inputName, sink.decoder().replacements());
        !notice.empty()) {
        error << Program << ": " << notice << '\n';
    }

    const TelemetryState& state = sink.decoder().state();
    switch (options->format) {
    case Format::Report:
        WriteReport(state, output);
        break;
    case Format::Csv:
        if (sink.streamingRecords()) {
            sink.writeCsvHeader();
        } else {
            WriteCsv(state, output);
        }
        break;
    case Format::Json:
        WriteJson(state, output);
        break;
    case Format::Check:
        if (status == ExitSuccess && sink.found()) {
            status = ExitFindings;
        }
        break;
    case Format::Text:
        break;
    }
    sink.flush();
    if (const int failure = sink.writeFailure(); failure != 0 && failure != EPIPE) {
        error << Program << ": cannot write the output: " << std::strerror(failure) << '\n';
        return ExitUsage;
    }
    // Asked to stop, it ends as if the input had ended there: what was received is written.
    return signalled() && status == ExitUsage ? ExitSuccess : status;
}

} // namespace quorvel
