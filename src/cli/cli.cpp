#include "cli.h"

#include "line_check.h"
#include "output.h"
#include "stream_decoder.h"
#include "utf8.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

/// Hands each block of the input on as it is read.
using BlockSink = std::function<void(std::string_view)>;
/// Fills a buffer with the next bytes of the input; 0 at its end or when reading failed.
using ReadSome = std::function<std::size_t(char* buffer, std::size_t size)>;

/// Large enough that reading costs no more than the system's copy, small enough that a block
/// is still in the processor's cache when it is decoded.
constexpr std::size_t BlockBytes = std::size_t{1} << 18;

/// Reads on a thread of its own, a few blocks ahead of `take`: the system's copying of the input
/// and the decoding then overlap, and a block costs the longer of the two instead of both.
void ReadAhead(const ReadSome& readSome, const BlockSink& take) {
    constexpr std::size_t Buffers = 3;
    std::array<std::unique_ptr<char[]>, Buffers> buffers;
    for (auto& buffer : buffers) {
        buffer = std::make_unique<char[]>(BlockBytes);
    }
    std::array<std::size_t, Buffers> sizes{};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t read = 0;  // blocks filled
    std::size_t taken = 0; // blocks handed on, their buffers free again
    bool ended = false;
    bool stop = false;

    std::thread reader([&] {
        for (std::size_t block = 0;; ++block) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || block - taken < Buffers; });
                if (stop) {
                    return;
                }
            }
            const std::size_t got = readSome(buffers[block % Buffers].get(), BlockBytes);
            {
                const std::lock_guard lock(mutex);
                sizes[block % Buffers] = got;
                read += got > 0 ? 1 : 0;
                ended = got == 0;
            }
            changed.notify_all();
            if (got == 0) {
                return;
            }
        }
    });
    // However handing on ends, the reader stops before the buffers go.
    struct StopReader {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        std::thread& reader;
        ~StopReader() {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            reader.join();
        }
    } const stopReader{mutex, changed, stop, reader};

    for (std::size_t block = 0;; ++block) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return read > block || ended; });
            if (read <= block) {
                return;
            }
        }
        take({buffers[block % Buffers].get(), sizes[block % Buffers]});
        {
            const std::lock_guard lock(mutex);
            taken = block + 1;
        }
        changed.notify_all();
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// Reads the file block by block; returns the system's reason when it could not be read.
std::optional<std::string> ReadFileBlocks(const std::string& path, const BlockSink& take) {
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::strerror(errno);
    }
    // Read on the other thread, whose errno is its own.
    int failure = 0;
    ReadAhead(
        [&file, &failure](char* buffer, std::size_t size) {
            errno = 0;
            const std::size_t got = std::fread(buffer, 1, size, file.get());
            if (got == 0 && std::ferror(file.get())) {
                failure = errno;
            }
            return got;
        },
        take);
    if (std::ferror(file.get())) {
        return failure != 0 ? std::strerror(failure) : "read error";
    }
    return std::nullopt;
}

std::optional<std::string> ReadStreamBlocks(std::istream& input, const BlockSink& take) {
    ReadAhead(
        [&input](char* buffer, std::size_t size) {
            input.read(buffer, static_cast<std::streamsize>(size));
            return static_cast<std::size_t>(input.gcount());
        },
        take);
    if (input.bad()) {
        return "read error";
    }
    return std::nullopt;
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
    const bool standardInput = !options->file || *options->file == "-";
    const std::string inputName = standardInput ? "standard input" : std::string(*options->file);

    // The text streams through the decoder, and the check, as it is read: nothing of it is kept
    // beyond the start of the line being read, and findings are written as their lines end.
    bool found = false;
    StreamDecoder::FindingSink onFinding;
    if (options->format == Format::Check) {
        onFinding = [&found, &output](const LineFinding& finding) {
            found = true;
            output << finding.line << ':' << finding.column << ": " << finding.message << '\n';
        };
    }
    StreamDecoder decoder(std::move(onFinding));
    const BlockSink take = [&decoder](std::string_view block) { decoder.push(block); };
    if (const std::optional<std::string> failure =
            standardInput ? ReadStreamBlocks(input, take) : ReadFileBlocks(inputName, take)) {
        error << Program << ": cannot read " << inputName << ": " << *failure << '\n';
        return ExitUsage;
    }
    decoder.finish();
    if (const std::string notice = Utf8Notice(inputName, decoder.replacements()); !notice.empty()) {
        error << Program << ": " << notice << '\n';
    }

    switch (options->format) {
    case Format::Report:
        WriteReport(decoder.state(), output);
        break;
    case Format::Csv:
        WriteCsv(decoder.state(), output);
        break;
    case Format::Json:
        WriteJson(decoder.state(), output);
        break;
    case Format::Check:
        output.flush();
        return found ? ExitFindings : ExitSuccess;
    }
    output.flush();
    return ExitSuccess;
}

} // namespace quorvel
