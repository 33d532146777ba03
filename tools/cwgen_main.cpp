// quorvel-cwgen: text to a Morse recording, for the sample in samples/ and for trying the
// decoder by hand through what a pass does to the beacon. Built with the project, never
// installed.
#include "log_lines.h"
#include "morse_generator.h"
#include "pass_conditions.h"
#include "random_texts.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

using namespace quorvel::cw;

// Printed after every parse error by Fail. It lists the three forms Parse accepts: one reads a
// text file, and the other two (--beacon-lines, --qso) take only an output path.
constexpr std::string_view Usage =
    "usage: quorvel-cwgen [options] TEXTFILE OUTPUT.{wav,flac,ogg,opus,mp3}\n"
    "       quorvel-cwgen [options] --beacon-lines N OUTPUT   (a random beacon text, printed)\n"
    "       quorvel-cwgen [options] --qso SECONDS OUTPUT      (ordinary QSOs, no beacon)\n"
    "  keying: --rate HZ  --wpm N  --farnsworth WPM  --tone HZ  --jitter FRACTION\n"
    "          --phase continuous|random|zero (where each mark's tone starts)\n"
    "  path:   --drift HZ_PER_S  --doppler SWING_HZ  --doppler-rate HZ_PER_S  --closest S\n"
    "          --retune S (the tone steps this often)  --fade-db DB  --fade-period S\n"
    "  noise:  --snr DB (white noise in 2500 Hz)  --seed N  --lead-in S  --tail S\n"
    "  a pass: --condition NAME (everything it leaves open drawn from --seed; NAME is one of\n"
    "          random-phase continuous-phase doppler doppler-retuned qrm stronger-qrm qsb\n"
    "          all-at-once)  --ebook2cw (Debian's ebook2cw keys the text)\n";

/// The options that take a number, and where it goes.
struct NumberOption {
    std::string_view name;
    // A pointer to a double member of GeneratorOptions. Parse writes the number through
    // request.options.*field, so a new numeric keying option needs only a row in NumberOptions, as
    // long as its member is a double.
    double GeneratorOptions::*field;
};

// Each name is compared with the whole argument, so "--wpm" never matches "--wpm2".
constexpr NumberOption NumberOptions[] = {
    {"--rate", &GeneratorOptions::sampleRate},
    {"--wpm", &GeneratorOptions::wpm},
    {"--farnsworth", &GeneratorOptions::farnsworthWpm},
    {"--tone", &GeneratorOptions::toneHz},
    {"--drift", &GeneratorOptions::driftHzPerSecond},
    {"--jitter", &GeneratorOptions::jitter},
    {"--fade-db", &GeneratorOptions::fadeDepthDb},
    {"--fade-period", &GeneratorOptions::fadePeriod},
    {"--lead-in", &GeneratorOptions::leadIn},
    {"--tail", &GeneratorOptions::tail},
};

// Works like NumberOption, but the pointer targets a DopplerCurve member, so Parse writes through
// request.options.doppler.
struct DopplerOption {
    std::string_view name;
    double DopplerCurve::*field;
};

constexpr DopplerOption DopplerOptions[] = {
    {"--doppler", &DopplerCurve::swingHz},
    {"--doppler-rate", &DopplerCurve::peakRateHzPerSecond},
    {"--closest", &DopplerCurve::closestApproach},
    {"--retune", &DopplerCurve::retunePeriod},
};

bool ParseNumber(std::string_view text, double& value) {
    // Accepts the text only when from_chars consumed all of it. "80x" fails because end stops
    // before the x, and an empty value fails with an error code.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The match is exact and case-sensitive. Any other name gives nullopt, which Parse reports as an
// unknown phase.
std::optional<MarkPhase> PhaseByName(std::string_view name) {
    if (name == "continuous") {
        return MarkPhase::Continuous;
    }
    if (name == "random") {
        return MarkPhase::Random;
    }
    if (name == "zero") {
        return MarkPhase::Zero;
    }
    return std::nullopt;
}

// Writes the message and the usage to stderr and returns 2, the exit status main uses for every
// failure.
int Fail(const std::string& message) {
    std::cerr << "quorvel-cwgen: " << message << '\n' << Usage;
    return 2;
}

// Filled by Parse. beaconLines and qsoSeconds pick the mode and how many positional arguments are
// expected. An absent snrDb means no added noise on the plain path.
struct Request {
    GeneratorOptions options;
    std::optional<double> snrDb;
    std::optional<PassCondition> condition;
    bool ebook2cw = false;
    std::optional<int> beaconLines;
    std::optional<double> qsoSeconds;
    std::string input;
    std::string output;
};

/// Reads the command line into `request`; an error message, or nothing.
std::optional<std::string> Parse(int argc, char** argv, Request& request) {
    // Only arguments not starting with "--" land here. An option's value is taken by ++i before
    // that check, so "--drift -0.5" still reads -0.5 as the value.
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with("--")) {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--ebook2cw") {
            request.ebook2cw = true;
            continue;
        }
        // Every option except --ebook2cw consumes the next argument, so an option that is last on
        // the line is an error.
        if (i + 1 >= argc) {
            return std::string(argument) + " needs a value";
        }
        const std::string_view value = argv[++i];
        if (argument == "--phase") {
            const std::optional<MarkPhase> phase = PhaseByName(value);
            if (!phase) {
                return "unknown phase " + std::string(value);
            }
            request.options.phase = *phase;
            continue;
        }
        if (argument == "--condition") {
            request.condition = ConditionByKey(value);
            if (!request.condition) {
                return "unknown condition " + std::string(value);
            }
            continue;
        }
        // All remaining options are numeric. The value is parsed before the name is looked up, so
        // "--bogus x" reports "needs a number" rather than "unknown option".
        double number = 0;
        if (!ParseNumber(value, number)) {
            return std::string(argument) + " needs a number";
        }
        bool known = true;
        if (argument == "--snr") {
            request.snrDb = number;
        } else if (argument == "--seed") {
            // The double is truncated, so "--seed 7.9" seeds with 7.
            request.options.seed = static_cast<std::uint64_t>(number);
        } else if (argument == "--beacon-lines") {
            request.beaconLines = static_cast<int>(number);
        } else if (argument == "--qso") {
            request.qsoSeconds = number;
        } else {
            // Both tables are searched, and a match in either marks the option as known.
            known = false;
            for (const NumberOption& option : NumberOptions) {
                if (argument == option.name) {
                    request.options.*option.field = number;
                    known = true;
                }
            }
            for (const DopplerOption& option : DopplerOptions) {
                if (argument == option.name) {
                    request.options.doppler.*option.field = number;
                    known = true;
                }
            }
        }
        if (!known) {
            return "unknown option " + std::string(argument);
        }
    }
    const std::size_t wanted = request.beaconLines || request.qsoSeconds ? 1 : 2;
    if (positional.size() != wanted) {
        return "expected " + std::string(wanted == 1 ? "OUTPUT" : "TEXTFILE OUTPUT");
    }
    // The input is set only in the two-argument form. The output is always the last positional
    // argument.
    if (wanted == 2) {
        request.input = positional.front();
    }
    request.output = positional.back();
    return std::nullopt;
}

/// The recording the request describes.
PassRecording Describe(const Request& request, const std::string& text) {
    const AudioSource source = request.ebook2cw ? AudioSource::Ebook2cw : AudioSource::OwnKeyer;
    const double rate = request.options.sampleRate;
    const std::uint64_t seed = request.options.seed;
    // --qso is checked first, so it takes precedence over --condition. Without either, the plain
    // single transmission below is built.
    if (request.qsoSeconds) {
        return QsoRecording(source, *request.qsoSeconds, request.snrDb, seed, rate);
    }
    if (request.condition) {
        return DrawCondition(*request.condition, source, text, request.snrDb, seed, rate);
    }
    PassRecording recording;
    recording.sampleRate = rate;
    recording.snrDb = request.snrDb;
    // The noise seed is the keying seed with some bits flipped, so it differs from the keying seed
    // while still following --seed.
    recording.noiseSeed = seed ^ 0x5eed;
    // One transmission carrying the text, the audio source and all keying options, Doppler
    // included.
    recording.transmissions.push_back({text, source, request.options});
    return recording;
}

} // namespace

// Parses, gathers the text, renders the samples and writes them. Returns 0 on success and 2 on any
// failure.
int main(int argc, char** argv) {
    Request request;
    if (const std::optional<std::string> error = Parse(argc, argv, request)) {
        return Fail(*error);
    }
    std::string text;
    if (request.beaconLines) {
        // Seeded by --seed, so the same seed gives the same beacon text. The text is printed so it
        // can be kept next to the recording.
        std::mt19937_64 random(request.options.seed);
        text = RandomBeaconText(random, *request.beaconLines);
        std::cout << text;
    } else if (!request.qsoSeconds) {
        // Binary mode keeps a CR before each LF at the end of the line. Every kept line gets a
        // '\n' appended, including a last line that had none.
        std::ifstream file(request.input, std::ios::binary);
        if (!file) {
            std::cerr << "quorvel-cwgen: cannot read " << request.input << '\n';
            return 2;
        }
        // Time lines are the decoder's notes of when it heard a line, not what was sent.
        for (std::string line; std::getline(file, line);) {
            // Skips lines that ReadTimeLine recognises as time lines and keeps all others.
            if (!quorvel::ReadTimeLine(line)) {
                text += line + '\n';
            }
        }
    }
    std::vector<float> samples;
    // Beacon-line and text-file runs both take this path unless --ebook2cw or --condition is
    // given.
    const bool plain = !request.ebook2cw && !request.condition && !request.qsoSeconds;
    if (plain) {
        // The keyer alone, as the sample in samples/ was made.
        GeneratorOptions options = request.options;
        // Without --snr, noise is off and snrDb is set to 0.
        options.noise = request.snrDb.has_value();
        options.snrDb = request.snrDb.value_or(0);
        samples = GenerateMorse(text, options);
    } else {
        // ebook2cw's files, in a folder of this run's own.
        const std::filesystem::path scratch =
            std::filesystem::temp_directory_path() /
            ("quorvel-cwgen-" + std::to_string(std::random_device()()));
        // Creation errors are ignored here. Any resulting failure surfaces through Render's error
        // text.
        std::error_code ignored;
        std::filesystem::create_directories(scratch, ignored);
        std::string error;
        std::optional<std::vector<float>> rendered =
            Render(Describe(request, text), scratch, error);
        // The scratch folder is removed whether or not Render succeeded, before its result is
        // checked.
        std::filesystem::remove_all(scratch, ignored);
        if (!rendered) {
            std::cerr << "quorvel-cwgen: " << error << '\n';
            return 2;
        }
        samples = std::move(*rendered);
    }
    // Returns an empty string on success and a message otherwise. The rate is the same one
    // Describe gave the rendered recording.
    const std::string error = WriteRecording(request.output, samples, request.options.sampleRate);
    if (!error.empty()) {
        std::cerr << "quorvel-cwgen: " << request.output << ": " << error << '\n';
        return 2;
    }
    return 0;
}
