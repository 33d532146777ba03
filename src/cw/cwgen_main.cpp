// quorvel-cwgen: text to a Morse recording, for the sample in samples/ and for trying the
// decoder by hand. Built with the project, never installed.
#include "log_lines.h"
#include "morse_generator.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view Usage =
    "usage: quorvel-cwgen [options] TEXTFILE OUTPUT.{wav,flac,ogg,opus,mp3}\n"
    "  --rate HZ  --wpm N  --farnsworth WPM  --tone HZ  --drift HZ_PER_S  --jitter FRACTION\n"
    "  --fade-db DB  --fade-period S  --snr DB (white noise in 2500 Hz)  --seed N\n"
    "  --lead-in S  --tail S\n";

bool ParseNumber(std::string_view text, double& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

int main(int argc, char** argv) {
    quorvel::cw::GeneratorOptions options;
    std::string input;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--")) {
            double value = 0;
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], value)) {
                std::cerr << "quorvel-cwgen: " << argument << " needs a number\n" << Usage;
                return 2;
            }
            ++i;
            if (argument == "--rate") {
                options.sampleRate = value;
            } else if (argument == "--wpm") {
                options.wpm = value;
            } else if (argument == "--farnsworth") {
                options.farnsworthWpm = value;
            } else if (argument == "--tone") {
                options.toneHz = value;
            } else if (argument == "--drift") {
                options.driftHzPerSecond = value;
            } else if (argument == "--jitter") {
                options.jitter = value;
            } else if (argument == "--fade-db") {
                options.fadeDepthDb = value;
            } else if (argument == "--fade-period") {
                options.fadePeriod = value;
            } else if (argument == "--snr") {
                options.noise = true;
                options.snrDb = value;
            } else if (argument == "--seed") {
                options.seed = static_cast<std::uint64_t>(value);
            } else if (argument == "--lead-in") {
                options.leadIn = value;
            } else if (argument == "--tail") {
                options.tail = value;
            } else {
                std::cerr << "quorvel-cwgen: unknown option " << argument << '\n' << Usage;
                return 2;
            }
        } else if (input.empty()) {
            input = argument;
        } else if (output.empty()) {
            output = argument;
        } else {
            std::cerr << Usage;
            return 2;
        }
    }
    if (output.empty()) {
        std::cerr << Usage;
        return 2;
    }
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::cerr << "quorvel-cwgen: cannot read " << input << '\n';
        return 2;
    }
    // Time lines are the decoder's notes of when it heard a line, not what was sent.
    std::string text;
    for (std::string line; std::getline(file, line);) {
        if (!quorvel::ReadTimeLine(line)) {
            text += line + '\n';
        }
    }
    const std::vector<float> samples = quorvel::cw::GenerateMorse(text, options);
    const std::string error = quorvel::cw::WriteRecording(output, samples, options.sampleRate);
    if (!error.empty()) {
        std::cerr << "quorvel-cwgen: " << output << ": " << error << '\n';
        return 2;
    }
    return 0;
}
