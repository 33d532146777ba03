// The Morse decoder measured: character error rate over SNR, speed and variants, on audio from
// Debian's ebook2cw and from the project's own generator, with Debian's multimon-ng scored on
// the same audio; then the time to decode a 10-minute 48 kHz recording, reading included, and
// the peak memory of decoding 1 and 10 minutes. Seeded: every run prints the same table.
//   cw_bench [--quick] [Google Benchmark options]
//   --quick   a small table and a 1-minute recording (the smoke run in scripts/test.sh)
#include "beacon_reader.h"
#include "decode_recording.h"
#include "edit_distance.h"
#include "external_tools.h"
#include "input_files.h"
#include "morse_decoder.h"
#include "morse_generator.h"
#include "timing_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace quorvel::cw;

constexpr int Rate = MultimonRate; // multimon-ng reads only 22050 Hz
constexpr double Amplitude = 0.5;  // of key-down, for our generator
constexpr double Tone = 700;

// Two short passes, one of each unit: every tag, digits and letters in the fields.
constexpr const char* Beacon = "JJ2YPL\nM2 1A3 0FF\nM4 005 02C\nM6 3C1 0A0 2\n"
                               "M2 1A6 100\nM4 005 02C\nM6 3C1 0A1 2\n"
                               "JJ2YPM\nS1 80 40 64 20\nS2 BC 1E 85 AA\nS1 85 41 63 22\n"
                               "S2 BC 1C 85 AA\nS1 70 42 62 24\nS2 BC 24 85 A9\n";

/// Upper case, one space between words, no space at either end: how a plain decoder's
/// stream is compared with the sent text, its line ends made spaces.
std::string Words(const std::string& text) {
    std::string words;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (!words.empty() && words.back() != ' ') {
                words += ' ';
            }
        } else {
            words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    while (!words.empty() && words.back() == ' ') {
        words.pop_back();
    }
    return words;
}

struct Score {
    double beacon = 0;    ///< CER of our beacon lines against the sent lines
    double plain = 0;     ///< CER of our best readings against the sent words
    double multimon = -1; ///< CER of multimon-ng against the sent words; < 0: not run
    int exactLines = 0;
    int lines = 0;
};

/// Our decoder and beacon reader, and multimon-ng, on the same noisy samples.
Score Measure(const std::vector<float>& samples, const std::string& sent, double wpm,
              bool withMultimon, const std::filesystem::path& folder) {
    std::string error;
    const std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(Rate, error);
    BeaconReader reader;
    std::string plain;
    decoder->push(samples);
    decoder->finish();
    const std::vector<MorseEvent> events = decoder->takeEvents();
    for (const MorseEvent& event : events) {
        plain += event.text();
    }
    reader.push(events);
    reader.finish();
    std::string lines;
    std::vector<std::string> got;
    for (const BeaconLine& line : reader.takeLines()) {
        lines += (lines.empty() ? "" : "\n") + line.text;
        got.push_back(line.text);
    }
    std::string sentLines = sent;
    while (!sentLines.empty() && sentLines.back() == '\n') {
        sentLines.pop_back();
    }
    Score score;
    const auto length = static_cast<double>(sentLines.size());
    score.beacon = static_cast<double>(EditDistance(sentLines, lines)) / length;
    score.plain = static_cast<double>(EditDistance(Words(sent), Words(plain))) / length;
    std::size_t start = 0;
    while (start < sentLines.size()) {
        const std::size_t end = std::min(sentLines.find('\n', start), sentLines.size());
        const std::string line = sentLines.substr(start, end - start);
        score.exactLines += std::find(got.begin(), got.end(), line) != got.end() ? 1 : 0;
        ++score.lines;
        start = end + 1;
    }
    if (withMultimon) {
        if (const std::optional<std::string> heard = Multimon(samples, wpm, folder)) {
            score.multimon = static_cast<double>(EditDistance(Words(sent), Words(*heard))) / length;
        }
    }
    return score;
}

std::string Percent(double cer) {
    char text[32];
    if (cer < 0) {
        return "-";
    }
    std::snprintf(text, sizeof text, cer > 9.99 ? ">999 %%" : "%.1f %%", 100 * cer);
    return text;
}

std::vector<float> Noisy(std::vector<float> clean, double amplitude, double snrDb,
                         std::uint64_t seed) {
    AddNoise(clean, Rate, amplitude, snrDb, seed);
    return clean;
}

struct Table {
    std::vector<double> snrs;
    std::vector<double> speeds;
    int seeds;
};

void PrintAccuracy(const Table& table, const std::filesystem::path& folder) {
    const bool haveEbook2cw = HaveProgram("ebook2cw");
    const bool haveMultimon = HaveProgram("multimon-ng");
    if (!haveEbook2cw) {
        std::printf("ebook2cw is not installed: its rows are skipped\n");
    }
    if (!haveMultimon) {
        std::printf("multimon-ng is not installed: its columns are skipped\n");
    }
    std::printf("\nCharacter error rate (edit distance / sent length), white noise, SNR in 2500 Hz "
                "on key-down power, %d seed(s) a cell.\n",
                table.seeds);
    std::printf(
        "ours: beacon lines / plain reading; multimon-ng -a MORSE_CW on the same audio as a "
        "receiver gives it (300-2800 Hz, -20 dBFS, told the speed)\n\n");
    std::printf(
        "| audio | WPM | SNR dB | ours, beacon | ours, plain | multimon-ng | exact lines |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const char* source : {"ebook2cw", "own generator"}) {
        const bool ebook = std::strcmp(source, "ebook2cw") == 0;
        if (ebook && !haveEbook2cw) {
            continue;
        }
        for (const double wpm : table.speeds) {
            GeneratorOptions options;
            options.sampleRate = Rate;
            options.wpm = wpm;
            options.toneHz = Tone;
            options.amplitude = Amplitude;
            const std::vector<float> clean =
                ebook ? Ebook2cw(Beacon, wpm, Tone, Rate, folder).value_or(std::vector<float>{})
                      : GenerateMorse(Beacon, options);
            // ebook2cw keys at about 0.56 of full scale, our generator at 0.5.
            const double amplitude = KeyDownAmplitude(clean, Rate);
            for (const double snr : table.snrs) {
                Score total;
                total.multimon = haveMultimon ? 0 : -1;
                for (int seed = 1; seed <= table.seeds; ++seed) {
                    const Score score =
                        Measure(Noisy(clean, amplitude, snr, static_cast<std::uint64_t>(seed)),
                                Beacon, wpm, haveMultimon, folder);
                    total.beacon += score.beacon / table.seeds;
                    total.plain += score.plain / table.seeds;
                    total.multimon = score.multimon < 0 || total.multimon < 0
                                         ? -1
                                         : total.multimon + score.multimon / table.seeds;
                    total.exactLines += score.exactLines;
                    total.lines += score.lines;
                }
                std::printf("| %s | %.0f | %+.0f | %s | %s | %s | %d/%d |\n", source, wpm, snr,
                            Percent(total.beacon).c_str(), Percent(total.plain).c_str(),
                            Percent(total.multimon).c_str(), total.exactLines, total.lines);
                std::fflush(stdout);
            }
        }
    }
}

struct Variant {
    const char* name;
    void (*apply)(GeneratorOptions&);
};

void PrintVariants(const std::vector<double>& snrs, int seeds) {
    // The first six lines: about 40 s at 20 WPM, so that 30 Hz/s stays inside 300-3000 Hz.
    const std::string text = "JJ2YPL\nM2 1A3 0FF\nM4 005 02C\nM6 3C1 0A0 2\nM2 1A6 100\n"
                             "M4 005 02C\n";
    const Variant variants[] = {
        {"drift +30 Hz/s from 600 Hz",
         [](GeneratorOptions& o) {
             o.toneHz = 600;
             o.driftHzPerSecond = 30;
         }},
        {"drift -30 Hz/s from 2500 Hz",
         [](GeneratorOptions& o) {
             o.toneHz = 2500;
             o.driftHzPerSecond = -30;
         }},
        {"hand keyed, elements +-20 %", [](GeneratorOptions& o) { o.jitter = 0.2; }},
        {"fading 10 dB, 8 s period", [](GeneratorOptions& o) { o.fadeDepthDb = 10; }},
        {"Farnsworth 20/12 WPM", [](GeneratorOptions& o) { o.farnsworthWpm = 12; }},
    };
    std::printf("\nVariants at 20 WPM, own generator, ours (beacon lines / plain reading), "
                "%d seed(s) a cell\n\n| variant |",
                seeds);
    for (const double snr : snrs) {
        std::printf(" %+.0f dB |", snr);
    }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < snrs.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const Variant& variant : variants) {
        std::printf("| %s |", variant.name);
        for (const double snr : snrs) {
            double beacon = 0;
            double plain = 0;
            for (int seed = 1; seed <= seeds; ++seed) {
                GeneratorOptions options;
                options.sampleRate = Rate;
                options.amplitude = Amplitude;
                options.noise = true;
                options.snrDb = snr;
                options.seed = static_cast<std::uint64_t>(seed);
                variant.apply(options);
                const Score score =
                    Measure(GenerateMorse(text, options), text, options.wpm, false, {});
                beacon += score.beacon / seeds;
                plain += score.plain / seeds;
            }
            std::printf(" %s / %s |", Percent(beacon).c_str(), Percent(plain).c_str());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

/// A recording of `minutes` at 48 kHz, 16-bit WAV, the beacon over and over at -3 dB.
void WriteLongRecording(const std::filesystem::path& path, int minutes) {
    GeneratorOptions options;
    options.sampleRate = 48000;
    options.noise = true;
    options.snrDb = -3;
    options.leadIn = 0.5;
    options.tail = 0.5;
    std::string text;
    // The beacon text above lasts about 125 s at 20 WPM.
    for (int i = 0; i < minutes * 60 / 125 + 1; ++i) {
        text += Beacon;
    }
    std::vector<float> samples = GenerateMorse(text, options);
    samples.resize(static_cast<std::size_t>(minutes) * 60 * 48000);
    WriteRecording(path, samples, 48000);
}

std::filesystem::path LongRecording(quorvel::InputFiles& files, int minutes) {
    return files.get("long-" + std::to_string(minutes) + ".wav",
                     [minutes](const auto& path) { WriteLongRecording(path, minutes); });
}

/// Peak resident memory, in MiB, of a child process that only decodes the recording.
double PeakMemoryOfDecoding(const std::filesystem::path& path) {
#ifdef __linux__
    const pid_t child = fork();
    if (child == 0) {
        const RecoveredText text = DecodeRecording(path);
        _exit(text.outcome == RecoveredText::Outcome::Decoded ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return -1;
    }
    return static_cast<double>(usage.ru_maxrss) / 1024; // kilobytes on Linux
#else
    (void)path;
    return -1;
#endif
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    // The recordings and the peers' files, made afresh each run and removed at the end.
    quorvel::InputFiles files;
    const std::filesystem::path folder = files.folder();

    const int minutes = quick ? 1 : 10;
    const std::filesystem::path recording = LongRecording(files, minutes);
    // Measured first, while this process is small: a forked child counts its parent's pages.
    double memoryOne = 0;
    double memoryTen = 0;
    if (!quick) {
        memoryOne = PeakMemoryOfDecoding(LongRecording(files, 1));
        memoryTen = PeakMemoryOfDecoding(recording);
    }

    if (quick) {
        PrintAccuracy({{0, -6}, {20}, 1}, folder);
    } else {
        PrintAccuracy({{5, 0, -3, -6, -9, -12}, {12, 20, 30}, 2}, folder);
        PrintVariants({0, -3, -6, -9}, 2);
    }

    benchmark::RegisterBenchmark("BM_DecodeRecording48kHz", [recording](benchmark::State& state) {
        for (auto _ : state) {
            const RecoveredText text = DecodeRecording(recording);
            benchmark::DoNotOptimize(text.lines.data());
        }
    })->Unit(benchmark::kMillisecond);
    int count = static_cast<int>(arguments.size());
    return quorvel::RunBenchmarks(
        count, arguments.data(), [&](const quorvel::TimingReporter& report) {
            if (const std::optional<double> seconds = report.time("BM_DecodeRecording48kHz")) {
                const double length = minutes * 60.0;
                std::printf(
                    "\n%d min of 48 kHz audio, reading included: %.3f s, 1/%.0f of its length\n",
                    minutes, *seconds / 1000, length / (*seconds / 1000));
            }
            if (!quick) {
                std::printf("peak memory of a process decoding 1 min: %.1f MiB, 10 min: %.1f MiB\n",
                            memoryOne, memoryTen);
            }
        });
}
