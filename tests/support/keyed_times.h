// When the generator's audio keyed each line: the truth that times read from audio are held to.
#pragma once

#include "morse_generator.h"

#include <string>
#include <vector>

namespace quorvel::test {

/// Seconds from the first sample to the end of the last mark of each line of `text` (each line
/// ended by "\n"), as the generator keys it without jitter.
inline std::vector<double> LastMarkEnds(const std::string& text,
                                        const cw::GeneratorOptions& options) {
    std::vector<double> ends;
    const double dot = 1.2 / options.wpm;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', end + 1)) {
        double units = 0;
        double marked = 0;
        for (const cw::KeyingElement& element : cw::KeyingOf(text.substr(0, end), options)) {
            units += element.units;
            if (element.keyDown) {
                marked = units;
            }
        }
        ends.push_back(options.leadIn + marked * dot);
    }
    return ends;
}

/// Two stretches of beacon text with `gapSeconds` of the receiver's noise between them, and
/// when each of their lines' last mark ended.
struct PassWithGap {
    std::vector<float> samples;
    std::vector<double> lastMarkEnds;
};

inline PassWithGap KeyWithGap(const std::string& first, const std::string& second,
                              double gapSeconds, cw::GeneratorOptions options) {
    PassWithGap pass{cw::GenerateMorse(first, options), LastMarkEnds(first, options)};
    const double secondStart =
        static_cast<double>(pass.samples.size()) / options.sampleRate + gapSeconds;
    std::vector<float> gap(static_cast<std::size_t>(gapSeconds * options.sampleRate), 0.0f);
    cw::AddNoise(gap, options.sampleRate, options.amplitude, options.snrDb, options.seed + 1);
    pass.samples.insert(pass.samples.end(), gap.begin(), gap.end());
    options.seed += 2;
    const std::vector<float> later = cw::GenerateMorse(second, options);
    pass.samples.insert(pass.samples.end(), later.begin(), later.end());
    for (const double end : LastMarkEnds(second, options)) {
        pass.lastMarkEnds.push_back(secondStart + end);
    }
    return pass;
}

} // namespace quorvel::test
