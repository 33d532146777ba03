// The beacon read from audio, measured through what a real pass does to it: every condition of
// tools/pass_conditions.h on audio from our own keyer (a random phase at every mark where the
// condition leaves it open) and from Debian's ebook2cw, several seeds a cell, beacon texts drawn
// at random, with multimon-ng scored on the same audio through a receiver's narrow filter tuned
// to the beacon. Then how sure lines are chosen (the threshold swept), ordinary QSOs and noise
// with no beacon, two passes in one recording, and the time and memory of decoding a 10-minute
// 48 kHz recording. Seeded: every run prints the same tables.
//   cw_bench [--quick] [--seeds N] [--first-seed N] [Google Benchmark options]
//   --first-seed  draws from seed N on (1 by default), for tables on audio not seen before
//   --quick   one condition at one SNR and a 1-minute recording (the smoke run in
//             scripts/test.sh); ebook2cw and multimon-ng are skipped, with a note, when missing
#include "beacon_pipeline.h"
#include "decode_recording.h"
#include "edit_distance.h"
#include "external_tools.h"
#include "input_files.h"
#include "log_lines.h"
#include "pass_conditions.h"
#include "random_texts.h"
#include "timing_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace quorvel::cw;
using quorvel::InputFiles;

constexpr double Rate = MultimonRate; // multimon-ng reads only 22050 Hz
/// Telemetry lines in each beacon text drawn (and a callsign line before them).
constexpr int TelemetryLinesSent = 8;
/// How far either side of the beacon's tone (over its whole path) the receiver's filter for
/// multimon-ng reaches: a narrow CW filter tuned to it.
constexpr double FilterMarginHz = 150;
/// Thresholds tried for the margin a sure character needs.
constexpr float SweptMargins[] = {1, 2, 3, 4, 5, 6, 7, 8, 10};

/// Everything the pipeline gives for the samples, pushed in blocks as a recording is read.
std::vector<BeaconLine> Read(std::span<const float> samples, double rate) {
    std::string error;
    const std::unique_ptr<BeaconPipeline> pipeline = BeaconPipeline::Create(rate, error);
    std::vector<BeaconLine> lines;
    const auto take = [&] {
        for (BeaconLine& line : pipeline->take().lines) {
            lines.push_back(std::move(line));
        }
    };
    constexpr std::size_t Block = 1 << 16;
    for (std::size_t at = 0; at < samples.size(); at += Block) {
        pipeline->push(samples.subspan(at, std::min(Block, samples.size() - at)));
        take();
    }
    pipeline->finish();
    take();
    return lines;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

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

/// A printed line the decoding pass would take as data were it sure.
struct DataLine {
    float margin;
    bool telemetry; ///< a tag line (else a callsign line)
    bool right;     ///< its best reading is a line that was sent
    bool invented;  ///< its best reading is like no line that was sent: most of it differs
};

/// What recordings gave, summed.
struct Tally {
    double sentCharacters = 0;
    double errors = 0; ///< edit distance of our beacon lines' best readings from the sent text
    int sentLines = 0;
    double multimonErrors = 0;
    int multimonRuns = 0;
    std::vector<DataLine> data;

    void add(const Tally& other) {
        sentCharacters += other.sentCharacters;
        errors += other.errors;
        sentLines += other.sentLines;
        multimonErrors += other.multimonErrors;
        multimonRuns += other.multimonRuns;
        data.insert(data.end(), other.data.begin(), other.data.end());
    }
    int sureExact(float margin) const {
        return static_cast<int>(
            std::count_if(data.begin(), data.end(),
                          [margin](const DataLine& d) { return d.right && d.margin >= margin; }));
    }
    int sureTelemetry(float margin) const {
        return static_cast<int>(
            std::count_if(data.begin(), data.end(), [margin](const DataLine& d) {
                return d.telemetry && d.margin >= margin;
            }));
    }
    int invented() const {
        return static_cast<int>(
            std::count_if(data.begin(), data.end(), [](const DataLine& d) { return d.invented; }));
    }
    int sureInvented(float margin) const {
        return static_cast<int>(
            std::count_if(data.begin(), data.end(), [margin](const DataLine& d) {
                return d.invented && d.margin >= margin;
            }));
    }
    int sureWrongTelemetry(float margin) const {
        return static_cast<int>(
            std::count_if(data.begin(), data.end(), [margin](const DataLine& d) {
                return d.telemetry && !d.right && d.margin >= margin;
            }));
    }
};

bool IsTelemetry(const std::string& reading) {
    return quorvel::IsBeaconDataLine(reading) && reading.size() >= 2 && reading[1] >= '0' &&
           reading[1] <= '9';
}

/// Our lines scored against the sent text.
Tally Score(const std::vector<BeaconLine>& lines, const std::string& sent) {
    Tally tally;
    const std::vector<std::string> sentLines = LinesOf(sent);
    std::vector<std::string> unmatched = sentLines;
    tally.sentLines = static_cast<int>(unmatched.size());
    std::string sentText;
    for (const std::string& line : unmatched) {
        sentText += (sentText.empty() ? "" : "\n") + line;
    }
    std::string read;
    for (const BeaconLine& line : lines) {
        const std::string reading(quorvel::BestReading(line.text));
        if (line.beacon) {
            read += (read.empty() ? "" : "\n") + reading;
        }
        if (!quorvel::IsBeaconDataLine(reading)) {
            continue;
        }
        const auto match = std::find(unmatched.begin(), unmatched.end(), reading);
        const bool right = match != unmatched.end();
        if (right) {
            unmatched.erase(match);
        }
        const bool invented =
            std::none_of(sentLines.begin(), sentLines.end(), [&](const std::string& line) {
                return 2 * EditDistance(line, reading) <= std::max(line.size(), reading.size());
            });
        tally.data.push_back({line.margin, IsTelemetry(reading), right, invented});
    }
    tally.sentCharacters = static_cast<double>(sentText.size());
    tally.errors = static_cast<double>(EditDistance(sentText, read));
    return tally;
}

/// The transmission that sent `text`.
const Transmission& Sent(const PassRecording& recording, const std::string& text) {
    return *std::find_if(recording.transmissions.begin(), recording.transmissions.end(),
                         [&text](const Transmission& t) { return t.text == text; });
}

/// A receiver's filter tuned to the transmission: its tone's whole path and a little more.
Passband TunedFilter(const Transmission& transmission) {
    const GeneratorOptions& path = transmission.options;
    const double from = path.leadIn;
    const double to = from + SendingSeconds(transmission.text, path.wpm);
    double low = ToneAt(path, from);
    double high = low;
    for (double t = from; t <= to; t += 0.1) {
        low = std::min(low, ToneAt(path, t));
        high = std::max(high, ToneAt(path, t));
    }
    return {std::max(100.0, low - FilterMarginHz), high + FilterMarginHz};
}

struct Tools {
    bool ebook2cw = false;
    bool multimon = false;
    std::filesystem::path folder;
};

/// One recording: rendered, read by us and by multimon-ng.
Tally Measure(const PassRecording& recording, const std::string& sent, const Tools& tools) {
    std::string error;
    const std::optional<std::vector<float>> samples = Render(recording, tools.folder, error);
    if (!samples) {
        std::fprintf(stderr, "cw_bench: %s\n", error.c_str());
        return {};
    }
    Tally tally = Score(Read(*samples, Rate), sent);
    if (tools.multimon) {
        const Transmission& beacon = Sent(recording, sent);
        if (const std::optional<std::string> heard =
                Multimon(*samples, beacon.options.wpm, tools.folder, TunedFilter(beacon))) {
            tally.multimonErrors = static_cast<double>(EditDistance(Words(sent), Words(*heard)));
            ++tally.multimonRuns;
        }
    }
    return tally;
}

std::string Percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, share > 9.99 ? ">999 %%" : "%.1f %%", 100 * share);
    return text;
}

std::string Cell(const Tally& tally) {
    char text[96];
    std::snprintf(text, sizeof text, "%s · %d/%d · %d/%d",
                  Percent(tally.errors / tally.sentCharacters).c_str(),
                  tally.sureExact(BeaconReader::SureMargin), tally.sentLines,
                  tally.sureWrongTelemetry(BeaconReader::SureMargin),
                  tally.sureTelemetry(BeaconReader::SureMargin));
    return text;
}

struct Plan {
    std::vector<PassCondition> conditions;
    std::vector<double> snrs;
    int seeds = 3;
    double noiseMinutes = 10;
    int firstSeed = 1;
};

/// The results of one condition at one SNR, each audio source apart.
using Results = std::map<std::pair<PassCondition, double>, std::map<AudioSource, Tally>>;

/// The head of a table with a row per condition and source and a column per SNR.
void PrintSnrHeader(const Plan& plan) {
    std::printf("| condition | audio |");
    for (const double snr : plan.snrs) {
        std::printf(" %+.0f dB |", snr);
    }
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < plan.snrs.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
}

Results PrintConditions(const Plan& plan, const Tools& tools) {
    std::printf("\nThe beacon through each condition: CER of our beacon lines (best readings) · "
                "sent lines that came out sure and exact · sure telemetry lines that are wrong / "
                "sure telemetry lines; then multimon-ng's CER on the same audio through a filter "
                "tuned to the beacon, told the speed. %d seed(s) a cell and source, %d telemetry "
                "lines each, SNR in 2500 Hz on key-down power (at the top of the fades).\n\n",
                plan.seeds, TelemetryLinesSent);
    PrintSnrHeader(plan);
    Results results;
    std::vector<AudioSource> sources{AudioSource::OwnKeyer};
    if (tools.ebook2cw) {
        sources.push_back(AudioSource::Ebook2cw);
    }
    for (const PassCondition condition : plan.conditions) {
        const std::string_view name = ConditionNames[static_cast<std::size_t>(condition)].name;
        for (const AudioSource source : sources) {
            std::string multimonRow;
            std::printf("| %.*s | %s |", static_cast<int>(name.size()), name.data(),
                        source == AudioSource::Ebook2cw ? "ebook2cw" : "own keyer");
            for (const double snr : plan.snrs) {
                Tally cell;
                for (int seed = plan.firstSeed; seed < plan.firstSeed + plan.seeds; ++seed) {
                    // The same texts and draws at every SNR, so that the columns compare.
                    const auto draw = static_cast<std::uint64_t>(
                        seed * 1000 + 10 * static_cast<int>(condition) + static_cast<int>(source));
                    std::mt19937_64 random(draw);
                    const std::string text = RandomBeaconText(random, TelemetryLinesSent);
                    cell.add(Measure(DrawCondition(condition, source, text, snr, draw, Rate), text,
                                     tools));
                }
                std::printf(" %s |", Cell(cell).c_str());
                std::fflush(stdout);
                multimonRow +=
                    " " +
                    (cell.multimonRuns > 0 ? Percent(cell.multimonErrors / cell.sentCharacters)
                                           : std::string("-")) +
                    " |";
                results[{condition, snr}][source] = std::move(cell);
            }
            std::printf("\n| | multimon-ng |%s\n", multimonRow.c_str());
        }
    }
    return results;
}

/// Beacon-shaped lines (a callsign or a tag line) like no line that was sent, in each cell of
/// the conditions table: all of them, and the sure ones among them.
void PrintInvented(const Plan& plan, const Results& results) {
    std::printf("\nInvented lines: callsign or tag lines, sure or doubtful, most of whose "
                "characters differ from every line sent (sure ones in brackets)\n\n");
    PrintSnrHeader(plan);
    for (const PassCondition condition : plan.conditions) {
        const std::string_view name = ConditionNames[static_cast<std::size_t>(condition)].name;
        for (const AudioSource source : {AudioSource::OwnKeyer, AudioSource::Ebook2cw}) {
            if (!results.at({condition, plan.snrs.front()}).contains(source)) {
                continue;
            }
            std::printf("| %.*s | %s |", static_cast<int>(name.size()), name.data(),
                        source == AudioSource::Ebook2cw ? "ebook2cw" : "own keyer");
            for (const double snr : plan.snrs) {
                const Tally& cell = results.at({condition, snr}).at(source);
                std::printf(" %d (%d) |", cell.invented(),
                            cell.sureInvented(BeaconReader::SureMargin));
            }
            std::printf("\n");
        }
    }
}

/// Sure telemetry lines in ordinary QSOs and in noise, with no beacon at all.
Tally PrintWithoutBeacon(const Plan& plan, const Tools& tools) {
    std::printf("\nNo beacon: %.0f minutes of each, lines the decoding pass would take as "
                "telemetry if they were sure\n\n| audio | lines written | telemetry-like | sure "
                "telemetry |\n|---|---|---|---|\n",
                plan.noiseMinutes);
    Tally all;
    const double seconds = plan.noiseMinutes * 60;
    struct Case {
        const char* name;
        PassRecording recording;
    };
    std::vector<Case> cases;
    for (const double snr : {10.0, 0.0}) {
        for (const AudioSource source : {AudioSource::OwnKeyer, AudioSource::Ebook2cw}) {
            if (source == AudioSource::Ebook2cw && !tools.ebook2cw) {
                continue;
            }
            const bool ebook = source == AudioSource::Ebook2cw;
            cases.push_back({snr > 0
                                 ? (ebook ? "QSOs, ebook2cw, +10 dB" : "QSOs, own keyer, +10 dB")
                                 : (ebook ? "QSOs, ebook2cw, 0 dB" : "QSOs, own keyer, 0 dB"),
                             QsoRecording(source, seconds, snr, 6 + plan.firstSeed, Rate)});
        }
    }
    PassRecording noise;
    noise.sampleRate = Rate;
    noise.length = seconds;
    noise.snrDb = 0;
    noise.noiseSeed = static_cast<std::uint64_t>(plan.firstSeed);
    cases.push_back({"white noise", noise});
    for (const Case& c : cases) {
        std::string error;
        const std::optional<std::vector<float>> samples = Render(c.recording, tools.folder, error);
        if (!samples) {
            std::fprintf(stderr, "cw_bench: %s\n", error.c_str());
            continue;
        }
        const std::vector<BeaconLine> lines = Read(*samples, Rate);
        const Tally tally = Score(lines, "");
        std::printf("| %s | %zu | %zu | %d |\n", c.name, lines.size(), tally.data.size(),
                    tally.sureTelemetry(BeaconReader::SureMargin));
        std::fflush(stdout);
        all.add(tally);
    }
    return all;
}

void PrintTwoPasses(const Tools& tools) {
    std::printf("\nTwo passes in one recording, minutes apart at other tones: sent lines that "
                "came out sure and exact\n\n| audio | +10 dB | 0 dB |\n|---|---|---|\n");
    for (const AudioSource source : {AudioSource::OwnKeyer, AudioSource::Ebook2cw}) {
        if (source == AudioSource::Ebook2cw && !tools.ebook2cw) {
            continue;
        }
        std::printf("| %s |", source == AudioSource::Ebook2cw ? "ebook2cw" : "own keyer");
        for (const double snr : {10.0, 0.0}) {
            std::mt19937_64 random(99);
            const std::string first = RandomBeaconText(random, TelemetryLinesSent);
            const std::string second = RandomBeaconText(random, TelemetryLinesSent);
            std::string error;
            const std::optional<std::vector<float>> samples =
                Render(TwoPasses(source, first, second, snr, 5, Rate), tools.folder, error);
            if (!samples) {
                std::printf(" - |");
                continue;
            }
            const Tally tally = Score(Read(*samples, Rate), first + second);
            std::printf(" %d/%d |", tally.sureExact(BeaconReader::SureMargin), tally.sentLines);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

/// "12/18 (67 %)".
std::string Share(int part, int whole) {
    char text[48];
    std::snprintf(text, sizeof text, "%d/%d (%s)", part, whole,
                  whole > 0 ? Percent(static_cast<double>(part) / whole).c_str() : "-");
    return text;
}

/// For each threshold tried, over every condition and both sources: the sent lines that came
/// out sure and exact at 0 dB and better and at -6 dB, and the sure telemetry lines that were
/// wrong from +20 to -12 dB, each in all and in the worst condition; and the sure telemetry
/// lines without a beacon.
void PrintSweep(const Results& results, const Tally& withoutBeacon) {
    std::printf("\nThe margin a sure character needs (natural log of how much likelier its best "
                "reading is than any other), tried over every condition and audio source (ours: "
                "%.0f)\n\n| margin | sure and exact, 0 dB and better | worst condition | at -6 dB "
                "| worst condition | wrong / sure telemetry | worst condition | sure telemetry "
                "without a beacon |\n|---|---|---|---|---|---|---|---|\n",
                static_cast<double>(BeaconReader::SureMargin));
    for (const float margin : SweptMargins) {
        struct Counts {
            int exactHigh = 0, linesHigh = 0, exactMinus6 = 0, linesMinus6 = 0, wrong = 0, sure = 0;
        };
        std::map<PassCondition, Counts> byCondition;
        Counts all;
        for (const auto& [cell, sources] : results) {
            for (const auto& [source, tally] : sources) {
                for (Counts* counts : {&all, &byCondition[cell.first]}) {
                    if (cell.second >= 0) {
                        counts->exactHigh += tally.sureExact(margin);
                        counts->linesHigh += tally.sentLines;
                    } else if (cell.second == -6) {
                        counts->exactMinus6 += tally.sureExact(margin);
                        counts->linesMinus6 += tally.sentLines;
                    }
                    counts->wrong += tally.sureWrongTelemetry(margin);
                    counts->sure += tally.sureTelemetry(margin);
                }
            }
        }
        const auto worst = [&byCondition](auto share) {
            double value = -1;
            std::string shown = "-";
            for (const auto& [condition, counts] : byCondition) {
                const auto [part, whole, low] = share(counts);
                const double ratio = whole > 0 ? static_cast<double>(part) / whole : 0;
                if (whole > 0 && (value < 0 || (low ? ratio < value : ratio > value))) {
                    value = ratio;
                    shown = Share(part, whole);
                }
            }
            return shown;
        };
        std::printf(
            "| %.0f | %s | %s | %s | %s | %s | %s | %d |\n", static_cast<double>(margin),
            Share(all.exactHigh, all.linesHigh).c_str(),
            worst([](const Counts& c) {
                return std::tuple(c.exactHigh, c.linesHigh, true);
            }).c_str(),
            Share(all.exactMinus6, all.linesMinus6).c_str(),
            worst([](const Counts& c) {
                return std::tuple(c.exactMinus6, c.linesMinus6, true);
            }).c_str(),
            Share(all.wrong, all.sure).c_str(),
            worst([](const Counts& c) { return std::tuple(c.wrong, c.sure, false); }).c_str(),
            withoutBeacon.sureTelemetry(margin));
    }
}

/// A recording of `minutes` at 48 kHz, 16-bit WAV, a random beacon over and over at -3 dB.
void WriteLongRecording(const std::filesystem::path& path, int minutes) {
    GeneratorOptions options;
    options.sampleRate = 48000;
    options.noise = true;
    options.snrDb = -3;
    options.leadIn = 0.5;
    options.tail = 0.5;
    options.phase = MarkPhase::Random;
    std::mt19937_64 random(1);
    std::string text;
    while (SendingSeconds(text, options.wpm) < minutes * 60.0) {
        text += RandomBeaconText(random, 12);
    }
    std::vector<float> samples = GenerateMorse(text, options);
    samples.resize(static_cast<std::size_t>(minutes) * 60 * 48000);
    WriteRecording(path, samples, 48000);
}

std::filesystem::path LongRecording(InputFiles& files, int minutes) {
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
    int seeds = 3;
    int firstSeed = 1;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
            seeds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--first-seed") == 0 && i + 1 < argc) {
            firstSeed = std::max(1, std::atoi(argv[++i]));
        } else {
            arguments.push_back(argv[i]);
        }
    }
    // The recordings and the peers' files, made afresh each run and removed at the end.
    InputFiles files;
    Tools tools{HaveProgram("ebook2cw"), HaveProgram("multimon-ng"), files.folder()};
    if (!tools.ebook2cw) {
        std::printf("ebook2cw is not installed: its rows are skipped\n");
    }
    if (!tools.multimon) {
        std::printf("multimon-ng is not installed: its rows are skipped\n");
    }

    const int minutes = quick ? 1 : 10;
    const std::filesystem::path recording = LongRecording(files, minutes);
    // Measured first, while this process is small: a forked child counts its parent's pages.
    double memoryOne = 0;
    double memoryTen = 0;
    if (!quick) {
        memoryOne = PeakMemoryOfDecoding(LongRecording(files, 1));
        memoryTen = PeakMemoryOfDecoding(recording);
    }

    Plan plan;
    if (quick) {
        plan = {{PassCondition::RandomPhase}, {0}, 1, 1};
    } else {
        for (const ConditionName& name : ConditionNames) {
            plan.conditions.push_back(name.condition);
        }
        plan.snrs = {20, 10, 0, -6, -9, -12};
        plan.seeds = seeds;
        plan.firstSeed = firstSeed;
    }
    const Results results = PrintConditions(plan, tools);
    PrintInvented(plan, results);
    const Tally withoutBeacon = PrintWithoutBeacon(plan, tools);
    if (!quick) {
        PrintTwoPasses(tools);
        PrintSweep(results, withoutBeacon);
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
