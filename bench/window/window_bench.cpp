// One keystroke in the input box holding a beacon log: the main window, which re-reads the lines
// the edit touched and refreshes boxes, slider and chart after every edit, against a bare text
// box holding the same text. Runs offscreen; prints the ratio per log size, and how each grows
// from the small log to the large one.

#include "beacon_log.h"
#include "decoder.h"
#include "form1.h"
#include "line_marks.h"
#include "timing_reporter.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t LargeLog = 16 << 20;
constexpr std::int64_t SmallLog = 64 << 10;

QString LogText(std::int64_t characters) {
    const std::u16string log = quorvel::GeneratedBeaconLog(static_cast<std::size_t>(characters));
    return QString::fromUtf16(log.data(), static_cast<qsizetype>(log.size()));
}

/// The windows under test, closed before the application ends.
std::vector<std::unique_ptr<QWidget>> Windows;

QPlainTextEdit* EditorOf(quorvel::Form1& form) {
    return form.text8();
}
QPlainTextEdit* EditorOf(QPlainTextEdit& editor) {
    return &editor;
}

/// The window under test, shown and holding the log, with the cursor at the end of the text.
/// Kept across runs of the same size: filling a text box with a megabyte is slow.
template <typename Window> QPlainTextEdit* PreparedEditor(std::int64_t characters) {
    static std::map<std::int64_t, QPlainTextEdit*> editors;
    QPlainTextEdit*& editor = editors[characters];
    if (editor == nullptr) {
        auto window = std::make_unique<Window>();
        editor = EditorOf(*window);
        editor->setPlainText(LogText(characters));
        window->show();
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        Windows.push_back(std::move(window));
        QApplication::processEvents();
    }
    return editor;
}

/// Types one character and takes it back: two edits, each followed by whatever painting it
/// causes, so the text stays the same from one iteration to the next.
template <typename Window> void BM_Keystroke(benchmark::State& state) {
    QPlainTextEdit* editor = PreparedEditor<Window>(state.range(0));
    for (auto _ : state) {
        QTest::keyClick(editor, Qt::Key_X);
        QApplication::processEvents();
        QTest::keyClick(editor, Qt::Key_Backspace);
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel("2 keystrokes per iteration");
}

BENCHMARK_TEMPLATE(BM_Keystroke, quorvel::Form1)
    ->Arg(SmallLog)
    ->Arg(LargeLog)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Keystroke, QPlainTextEdit)
    ->Arg(SmallLog)
    ->Arg(LargeLog)
    ->Unit(benchmark::kMicrosecond);

/// What a keystroke would cost if it decoded the whole text again.
void BM_DecodeTelemetryText(benchmark::State& state) {
    const QString text = PreparedEditor<quorvel::Form1>(state.range(0))->document()->toRawText();
    const std::u16string_view input(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size()));
    quorvel::TelemetryState telemetry;
    for (auto _ : state) {
        quorvel::DecodeTelemetryText(input, telemetry, quorvel::LineBreaks::Any);
        benchmark::DoNotOptimize(telemetry);
    }
}

void BM_RefreshAfterDecode(benchmark::State& state) {
    QPlainTextEdit* editor = PreparedEditor<quorvel::Form1>(state.range(0));
    auto* form = static_cast<quorvel::Form1*>(editor->window());
    for (auto _ : state) {
        form->RefreshAfterDecode();
    }
}

/// The check behind the underlines, run once after a pause in typing, not per keystroke.
void BM_LineMarks(benchmark::State& state) {
    QPlainTextEdit* editor = PreparedEditor<quorvel::Form1>(state.range(0));
    auto* marks = editor->findChild<quorvel::LineMarks*>();
    for (auto _ : state) {
        marks->refresh();
    }
    state.counters["findings"] = marks->findingCount();
}

BENCHMARK(BM_DecodeTelemetryText)->Arg(LargeLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshAfterDecode)->Arg(LargeLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineMarks)->Arg(LargeLog)->Unit(benchmark::kMicrosecond);

void PrintRatios(const quorvel::TimingReporter& report) {
    const auto name = [](const char* window, std::int64_t size) {
        return std::string("BM_Keystroke<") + window + ">/" + std::to_string(size);
    };
    for (const std::int64_t size : {SmallLog, LargeLog}) {
        if (const auto ratio =
                report.ratio(name("quorvel::Form1", size), name("QPlainTextEdit", size))) {
            std::printf("Keystroke with refresh / bare text box, %lld KiB: %.1fx\n",
                        static_cast<long long>(size >> 10), *ratio);
        }
    }
    const auto window =
        report.ratio(name("quorvel::Form1", LargeLog), name("quorvel::Form1", SmallLog));
    const auto box =
        report.ratio(name("QPlainTextEdit", LargeLog), name("QPlainTextEdit", SmallLog));
    if (window && box) {
        std::printf("Keystroke %lld MiB / %lld KiB: window %.2fx, bare text box %.2fx\n",
                    static_cast<long long>(LargeLog >> 20), static_cast<long long>(SmallLog >> 10),
                    *window, *box);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int status = quorvel::RunBenchmarks(argc, argv, PrintRatios);
    Windows.clear();
    return status;
}
