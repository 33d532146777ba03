#include "cli.h"

#include "input_reading.h"
#include "line_check.h"
#include "output.h"
#include "stream_decoder.h"
#include "text_output.h"
#include "utf8.h"

#include <optional>
#include <string>

namespace quorvel {
namespace {

constexpr std::string_view Usage =
    R"(Usage: quorvel-decode [--json | --csv | --check | --text] [FILE]

Decodes a copied STARS-Me CW telemetry log (UTF-8 text, any line ends), or a
recording of a pass (WAV, FLAC, OGG, Opus, MP3: told apart by their content),
and prints the sending unit, the lines of each kind and every frame's values.

  FILE      the log or recording to read; standard input when absent or "-"
  --json    one JSON object: header, counts, records and times of each kind
  --csv     CSV rows: kind,frame,channel,caption,unit,value,time_utc
  --check   list the lines that were probably miscopied, as LINE:COLUMN: message;
            exit status 1 when there is any, 0 when there is none
  --text    the beacon text, one element per line: the lines recovered from a
            recording, or a log's lines as read
  --help    show this help
)";

enum class Format { Report, Csv, Json, Check, Text };

struct Options {
    Format format = Format::Report;
    std::optional<std::string_view> file;
    bool help = false;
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

/// Parses the arguments, or writes the reason to `error` and returns nothing.
std::optional<Options> ParseArguments(std::span<const std::string_view> arguments,
                                      std::ostream& error) {
    Options options;
    for (const std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            options.help = true;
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
/// output as well.
class BeaconTextSink {
public:
    BeaconTextSink(Format format, std::ostream& output)
        : decoder_(format == Format::Check
                       ? StreamDecoder::FindingSink([this, &output](const LineFinding& finding) {
                             found_ = true;
                             output << finding.line << ':' << finding.column << ": "
                                    << finding.message << '\n';
                         })
                       : StreamDecoder::FindingSink()) {
        if (format == Format::Text) {
            text_.emplace(output);
        }
    }

    void push(std::string_view bytes) {
        decoder_.push(bytes);
        if (text_) {
            text_->push(bytes);
        }
    }

    void finish() {
        decoder_.finish();
        if (text_) {
            text_->finish();
        }
    }

    const StreamDecoder& decoder() const { return decoder_; }
    bool found() const { return found_; }

private:
    bool found_ = false;
    StreamDecoder decoder_;
    std::optional<TextOutput> text_;
};

} // namespace

int RunDecodeCommand(std::span<const std::string_view> arguments, std::istream& input,
                     std::ostream& output, std::ostream& error, const Terminal& terminal) {
    const std::optional<Options> options = ParseArguments(arguments, error);
    if (!options) {
        return ExitUsage;
    }
    if (options->help) {
        output << Usage;
        return ExitSuccess;
    }
    // The text streams through the decoder, and the check, as it is read: nothing of it is kept
    // beyond the start of the line being read, and findings are written as their lines end. A
    // recording is decoded first; its beacon text then takes the same way.
    BeaconTextSink sink(options->format, output);
    const InputRead read = ReadInput(
        options->file, input,
        [&sink](std::string_view block) {
            sink.push(block);
            return true;
        },
        terminal.errorIsTerminal ? &error : nullptr);
    int status = ExitSuccess;
    if (read.failure) {
        error << Program << ": " << *read.failure << '\n';
        if (!read.textCounts) {
            return ExitUsage;
        }
        status = ExitUsage;
    }
    sink.finish();
    if (const std::string notice = Utf8Notice(read.name, sink.decoder().replacements());
        !notice.empty()) {
        error << Program << ": " << notice << '\n';
    }

    const TelemetryState& state = sink.decoder().state();
    switch (options->format) {
    case Format::Report:
        WriteReport(state, output);
        break;
    case Format::Csv:
        WriteCsv(state, output);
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
    output.flush();
    return status;
}

} // namespace quorvel
