// Listening, measured through the same path as the program (offscreen): a test stream stands in
// for the sound card and hands over 50 ms periods, as PulseAudio does.
//  - BM_LineLatency: the beacon fed in real time into the Listen window, each line appended to
//    the main window's input box (decoded and refreshed there): seconds from the end of the
//    line's last element in the audio to the line being in the box.
//  - BM_ListenCost: 60 s of 48 kHz audio through the listening thread (decoder and beacon
//    reader) and the waterfall, one period at a time, painting the waterfall after each: CPU
//    time of the whole process per second of audio, as a share of one core.

#include "fake_audio.h"
#include "form1.h"
#include "listen_session.h"
#include "listen_window.h"
#include "morse_code.h"
#include "morse_generator.h"
#include "received_line.h"
#include "timing_reporter.h"
#include "waterfall.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using quorvel::test::FakeInputs;

constexpr double Rate = 48000;
/// What PulseAudio hands over at a time.
constexpr std::size_t Period = 2400;
constexpr const char* BeaconLines[] = {"JJ2YPM", "S1 80 40 64 20", "S2 BC 1E 85 AA", "M2 1A3 0FF"};
const quorvel::AudioInput BenchInput{"bench", QStringLiteral("Bench"), true};

const quorvel::cw::GeneratorOptions Sending{
    .sampleRate = Rate, .wpm = 22, .toneHz = 750, .noise = true, .snrDb = 6, .seed = 9};

std::string TextOf(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += BeaconLines[i % std::size(BeaconLines)];
        text += '\n';
    }
    return text;
}

/// When the last element of each of the first `lines` lines ends, seconds into the audio: the
/// generator's keying up to there, without jitter.
std::vector<double> LineEnds(int lines, const quorvel::cw::GeneratorOptions& options) {
    std::vector<double> ends;
    for (int i = 1; i <= lines; ++i) {
        double units = 0;
        for (const quorvel::cw::KeyingElement& element :
             quorvel::cw::KeyingOf(TextOf(i), options)) {
            units += element.units;
        }
        ends.push_back(options.leadIn + units * quorvel::cw::DotSeconds(options.wpm));
    }
    return ends;
}

void BM_LineLatency(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const std::vector<float> samples = quorvel::cw::GenerateMorse(TextOf(lines), Sending);
    const std::vector<double> ends = LineEnds(lines, Sending);
    double total = 0;
    double worst = 0;
    for (auto _ : state) {
        quorvel::Form1 form;
        form.show();
        FakeInputs inputs;
        inputs.sampleRate = Rate;
        inputs.setInputs({BenchInput});
        QTemporaryDir folder;
        quorvel::ListenWindow window(inputs,
                                     {folder.filePath("listen.ini"), folder.filePath("received")});
        QElapsedTimer clock;
        std::vector<double> arrivals;
        QObject::connect(&window, &quorvel::ListenWindow::lineReceived, &form,
                         [&](const quorvel::ReceivedLine& line) {
                             quorvel::AppendReceivedLine(form.text8(), {line.text});
                             arrivals.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
                         });
        window.start();
        if (!QTest::qWaitFor([&] { return window.message()->text().startsWith("Listening"); })) {
            state.SkipWithError("listening did not start");
            return;
        }
        // Each period is handed over once the sound card would have recorded all of it.
        std::size_t fed = 0;
        QTimer pace;
        QObject::connect(&pace, &QTimer::timeout, [&] {
            const double now = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            while (fed < samples.size() && static_cast<double>(fed + Period) / Rate <= now) {
                const std::size_t count = std::min(Period, samples.size() - fed);
                inputs.lastFeed->feed({samples.begin() + static_cast<std::ptrdiff_t>(fed),
                                       samples.begin() + static_cast<std::ptrdiff_t>(fed + count)});
                fed += count;
            }
        });
        clock.start();
        pace.start(1);
        const int deadline =
            static_cast<int>(1000 * (static_cast<double>(samples.size()) / Rate + 30));
        if (!QTest::qWaitFor([&] { return arrivals.size() >= ends.size(); }, deadline)) {
            state.SkipWithError("not every line arrived");
            return;
        }
        pace.stop();
        window.stop();
        if (!QTest::qWaitFor([&] { return !window.isListening(); })) {
            state.SkipWithError("listening did not stop");
            return;
        }
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const double latency = arrivals[i] - ends[i];
            total += latency;
            worst = std::max(worst, latency);
        }
    }
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(lines);
    state.counters["latency_mean_ms"] = 1000 * total / count;
    state.counters["latency_max_ms"] = 1000 * worst;
}

/// Seconds of audio BM_ListenCost listens to per iteration.
constexpr double CostSeconds = 60;

void BM_ListenCost(benchmark::State& state) {
    // The beacon over and over, each pass with noise of its own.
    std::vector<float> samples;
    for (quorvel::cw::GeneratorOptions pass = Sending;
         static_cast<double>(samples.size()) < CostSeconds * Rate; ++pass.seed) {
        const std::vector<float> more = quorvel::cw::GenerateMorse(TextOf(4), pass);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    samples.resize(static_cast<std::size_t>(CostSeconds * Rate));

    for (auto _ : state) {
        FakeInputs inputs;
        inputs.sampleRate = Rate;
        inputs.setInputs({BenchInput});
        quorvel::Waterfall waterfall;
        waterfall.resize(waterfall.sizeHint());
        waterfall.show();
        quorvel::ListenSession session(quorvel::SystemClock);
        QEventLoop loop;
        QObject::connect(&session, &quorvel::ListenSession::started, &loop, &QEventLoop::quit);
        QObject::connect(&session, &quorvel::ListenSession::stopped, &loop, &QEventLoop::quit);
        // What the Listen window does with each period's update that costs: the waterfall.
        QObject::connect(
            &session, &quorvel::ListenSession::updated, &loop,
            [&](const quorvel::cw::PipelineUpdate& update, const quorvel::AudioClock&) {
                waterfall.addRows(update.spectrum);
                waterfall.setTone(update.status.toneHz, update.status.toneByHand);
                waterfall.repaint();
                loop.quit();
            });
        session.start(inputs.open(BenchInput.id), {});
        loop.exec();
        for (std::size_t fed = 0; fed < samples.size(); fed += Period) {
            inputs.lastFeed->feed({samples.begin() + static_cast<std::ptrdiff_t>(fed),
                                   samples.begin() + static_cast<std::ptrdiff_t>(fed + Period)});
            loop.exec();
        }
        session.stop();
        while (session.isListening()) {
            loop.exec();
        }
    }
}

BENCHMARK(BM_LineLatency)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ListenCost)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void PrintShare(const quorvel::TimingReporter& report) {
    if (const auto milliseconds = report.cpuTime("BM_ListenCost/process_time")) {
        std::printf("Listening at 48 kHz, decoder and waterfall: %.2f %% of one core (CPU time of "
                    "the process per second of audio)\n",
                    *milliseconds / 1000 / CostSeconds * 100);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return quorvel::RunBenchmarks(argc, argv, PrintShare);
}
