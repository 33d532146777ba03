#include "cli.h"

#include "decoder.h"
#include "line_check.h"
#include "output.h"
#include "utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr std::string_view Program = "quorvel-decode";

constexpr std::string_view Usage =
    R"(Usage: quorvel-decode [--json | --csv | --check] [FILE]

Decodes a copied STARS-Me CW telemetry log (UTF-8 text, any line ends) and prints
the sending unit, the lines of each kind and every frame's values.

  FILE      the log to read; standard input when absent or "-"
  --json    one JSON object: header, counts and records of each kind
  --csv     CSV rows: kind,frame,channel,caption,unit,value
  --check   list the lines that were probably miscopied, as LINE:COLUMN: message;
            exit status 1 when there is any, 0 when there is none
  --help    show this help
)";

enum class Format { Report, Csv, Json, Check };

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
                error << Program << ": only one of --json, --csv and --check can be given\n";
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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// The whole file as bytes, or the system's reason it could not be read.
std::optional<std::string> ReadFile(const std::string& path, std::string& reason) {
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get())) {
        reason = errno != 0 ? std::strerror(errno) : "read error";
        return std::nullopt;
    }
    return bytes;
}

} // namespace

int RunDecodeCommand(std::span<const std::string_view> arguments, std::istream& input,
                     std::ostream& output, std::ostream& error) {
    const std::optional<Options> options = ParseArguments(arguments, error);
    if (!options) {
        return ExitUsage;
    }
    if (options->help) {
        output << Usage;
        return ExitSuccess;
    }
    std::string bytes;
    if (!options->file || *options->file == "-") {
        bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    } else {
        std::string reason;
        std::optional<std::string> read = ReadFile(std::string(*options->file), reason);
        if (!read) {
            error << Program << ": cannot read " << *options->file << ": " << reason << '\n';
            return ExitUsage;
        }
        bytes = std::move(*read);
    }

    // A log may end its lines in any way; decoding with every break saves converting a copy.
    const std::u16string text = Utf8ToUtf16(bytes);
    TelemetryState state;
    DecodeTelemetryText(text, state, LineBreaks::Any);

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
    case Format::Check: {
        const std::vector<LineFinding> findings = CheckTelemetryText(text, LineBreaks::Any);
        for (const LineFinding& finding : findings) {
            output << finding.line << ':' << finding.column << ": " << finding.message << '\n';
        }
        output.flush();
        return findings.empty() ? ExitSuccess : ExitFindings;
    }
    }
    output.flush();
    return ExitSuccess;
}

} // namespace quorvel
