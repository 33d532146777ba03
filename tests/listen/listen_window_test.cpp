// The Listen window with test inputs: no input, lines into the input box while the user
// types, the time each line was received, the pass recorded with its start, failures and stops
// that keep every line, the remembered input, inputs that come and go, where the window opens,
// the waterfall's history and span, the tone by hand, and what keyboard and screen-reader users
// get. Also the sound card's sample formats.
#include "beacon_pipeline.h"
#include "fake_audio.h"
#include "listen_window.h"
#include "log_lines.h"
#include "morse_code.h"
#include "morse_generator.h"
#include "received_line.h"
#include "recording.h"
#include "recording_date.h"
#include "sample_format.h"
#include "waterfall.h"
#include "window_placement.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>

namespace quorvel {
namespace {

using test::FakeInputs;

/// Waits for things the listening thread does; generous for a loaded machine.
constexpr int Patience = 60000;

const AudioInput Receiver{"receiver", QStringLiteral("Receiver"), true};
const AudioInput Headset{"headset", QStringLiteral("USB Headset"), false};

using namespace std::chrono;

/// The beacon sent at 22 WPM on 750 Hz with a little noise, as the fake inputs deliver it.
const cw::GeneratorOptions Sending{.sampleRate = 8000,
                                   .wpm = 22,
                                   .toneHz = 750,
                                   .noise = true,
                                   .snrDb = 15,
                                   .leadIn = 0.5,
                                   .seed = 11};

std::vector<float> Sent(const char* text) {
    return cw::GenerateMorse(text, Sending);
}

/// Seconds into Sent(text) at which its last mark ends.
double LastMarkEnd(const char* text) {
    double units = 0;
    for (const cw::KeyingElement& element : cw::KeyingOf(text, Sending)) {
        units += element.units;
    }
    return Sending.leadIn + units * cw::DotSeconds(Sending.wpm);
}

/// 2026-12-13T10:22:05Z.
const sys_seconds PassTime = sys_days{year{2026} / 12 / 13} + hours{10} + minutes{22} + seconds{5};

/// The wall clock as the test sets it, read by the listening thread.
class TestClock {
public:
    void set(system_clock::time_point time) { now_ = time.time_since_epoch().count(); }
    WallClock reader() {
        return [this] { return system_clock::time_point(system_clock::duration(now_.load())); };
    }

private:
    std::atomic<system_clock::rep> now_{0};
};

/// The beacon lines decoded again from a recording, with their places in it.
std::vector<cw::BeaconLine> DecodedAgain(const QString& path) {
    std::string error;
    const auto reader = cw::RecordingReader::Open(path.toStdU16String(), error);
    const auto pipeline =
        reader ? cw::BeaconPipeline::Create(reader->sampleRate(), error) : nullptr;
    if (!pipeline) {
        qWarning("%s", error.c_str());
        return {};
    }
    std::vector<cw::BeaconLine> lines;
    std::vector<float> block(4096);
    for (std::size_t got; (got = reader->read(block)) > 0;) {
        pipeline->push(std::span(block).first(got));
        std::ranges::move(pipeline->take().lines, std::back_inserter(lines));
    }
    pipeline->finish();
    std::ranges::move(pipeline->take().lines, std::back_inserter(lines));
    return lines;
}

/// Whether `description` says the tone is tracked within a step or two of the sent 750 Hz.
bool TracksSentTone(const QString& description) {
    static const QRegularExpression tracked(QStringLiteral("Tracking the tone at (\\d+) Hz"));
    const QRegularExpressionMatch match = tracked.match(description);
    return match.hasMatch() && std::abs(match.captured(1).toInt() - 750) <= 10;
}

QString Message(const ListenWindow& window) {
    return window.message()->text();
}

} // namespace

class ListenWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void withoutInputSaysSoAndCannotStart();
    void linesGoIntoTheInputBoxWhileTheUserTypes();
    void linesCarryTheTimeTheirLastMarkEnded();
    void recordsThePassDatedByItsFirstSample();
    void endingKeepsEveryLine_data();
    void endingKeepsEveryLine();
    void inputThatCannotStartIsReported();
    void remembersTheInputForTheNextStart();
    void inputThatGoesAndComesBackIsChosenAgain();
    void placedBeside_data();
    void placedBeside();
    void waterfallKeepsHalfAMinute();
    void waterfallSpanAroundTheTone();
    void toneByHandAndBackToAutomatic();
    void keyboardAndScreenReaders();

    void convertsToMono_data();
    void convertsToMono();
    void choosesACaptureFormat_data();
    void choosesACaptureFormat();

private:
    /// A window over the fake inputs, shown, with its lines going into `box`.
    std::unique_ptr<ListenWindow> makeWindow();
    void startListening(ListenWindow& window);

    QString recordingFolder() const { return folder_->filePath("received"); }

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FakeInputs> inputs_;
    std::unique_ptr<QPlainTextEdit> box_;
    TestClock clock_;
    QList<ReceivedLine> received_;
};

void ListenWindowTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    inputs_ = std::make_unique<FakeInputs>();
    inputs_->setInputs({Receiver, Headset});
    box_ = std::make_unique<QPlainTextEdit>();
    clock_.set(PassTime);
    received_.clear();
}

void ListenWindowTest::cleanup() {
    box_.reset();
    inputs_.reset();
    folder_.reset();
}

std::unique_ptr<ListenWindow> ListenWindowTest::makeWindow() {
    auto window = std::make_unique<ListenWindow>(
        *inputs_, ListenFiles{folder_->filePath("listen.ini"), recordingFolder()}, nullptr,
        clock_.reader());
    connect(window.get(), &ListenWindow::lineReceived, box_.get(),
            [this](const ReceivedLine& line) {
                received_.append(line);
                AppendReceivedLine(box_.get(), {line.text});
            });
    window->show();
    return window;
}

void ListenWindowTest::startListening(ListenWindow& window) {
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(Message(window).startsWith("Listening to"), Patience);
    QVERIFY(window.isListening());
    QVERIFY(inputs_->lastFeed);
}

void ListenWindowTest::withoutInputSaysSoAndCannotStart() {
    inputs_->setInputs({});
    const auto window = makeWindow();
    QVERIFY(Message(*window).contains("No audio input was found"));
    QVERIFY(!window->startButton()->isEnabled());
    QVERIFY(!window->stopButton()->isEnabled());
    window->start();
    QVERIFY(!window->isListening());

    // An input plugged in later is offered at once.
    inputs_->setInputs({Headset});
    QVERIFY(window->startButton()->isEnabled());
    QCOMPARE(window->inputBox()->currentText(), QStringLiteral("USB Headset"));
    QVERIFY(!Message(*window).contains("No audio input"));
}

void ListenWindowTest::linesGoIntoTheInputBoxWhileTheUserTypes() {
    const auto window = makeWindow();
    QCOMPARE(window->inputBox()->currentText(), QStringLiteral("Receiver (default)"));
    // The user has begun copying a line by ear.
    QTest::keyClicks(box_.get(), "S1 8");
    startListening(*window);

    inputs_->lastFeed->feed(Sent("JJ2YPM\nM2 1A3 0FF\n"));
    QTRY_COMPARE_WITH_TIMEOUT(box_->toPlainText(), QStringLiteral("JJ2YPM\nM2 1A3 0FF\nS1 8"),
                              Patience);
    QVERIFY(window->toneLabel()->text().contains("Hz (tracked)"));
    QCOMPARE(window->speedLabel()->text(), QStringLiteral("Speed: 22 WPM"));
    QVERIFY(window->levelMeter()->value() > ListenWindow::MeterFloorDb);
    QVERIFY(window->waterfall()->toneHz() > 740 && window->waterfall()->toneHz() < 760);

    // The user goes on typing between lines; the next line does not disturb it.
    QTest::keyClicks(box_.get(), "0 40");
    inputs_->lastFeed->feed(Sent("S2 BC 1F 85 AA\n"));
    QTRY_COMPARE_WITH_TIMEOUT(box_->toPlainText(),
                              QStringLiteral("JJ2YPM\nM2 1A3 0FF\nS2 BC 1F 85 AA\nS1 80 40"),
                              Patience);
    QCOMPARE(box_->textCursor().position(), box_->document()->characterCount() - 1);
    QCOMPARE(window->decodedText()->toPlainText(),
             QStringLiteral("JJ2YPM\nM2 1A3 0FF\nS2 BC 1F 85 AA\n"));

    window->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);
    QCOMPARE(Message(*window), QStringLiteral("Stopped."));
    QVERIFY(window->startButton()->isEnabled());
    QVERIFY(!window->stopButton()->isEnabled());

    // Each received line is one undo step, in turn with the user's typing.
    box_->undo();
    QCOMPARE(box_->toPlainText(), QStringLiteral("JJ2YPM\nM2 1A3 0FF\nS1 80 40"));
    box_->undo();
    QCOMPARE(box_->toPlainText(), QStringLiteral("JJ2YPM\nM2 1A3 0FF\nS1 8"));
}

void ListenWindowTest::linesCarryTheTimeTheirLastMarkEnded() {
    const auto window = makeWindow();
    startListening(*window);
    // Each stretch of audio is read at once when the clock says. The clock is set so that the
    // line's last mark ended half a second into the second expected: a time off by more than
    // half a second shows.
    int count = 0;
    for (const auto& [text, secondsAfter] : {std::pair{"JJ2YPM", 0}, std::pair{"M2 1A3 0FF", 50}}) {
        const std::vector<float> samples = Sent(text);
        const double sinceLastMark =
            static_cast<double>(samples.size()) / Sending.sampleRate - LastMarkEnd(text);
        clock_.set(PassTime + seconds{secondsAfter} +
                   duration_cast<system_clock::duration>(duration<double>(0.5 + sinceLastMark)));
        inputs_->lastFeed->feed(samples);
        ++count;
        QTRY_COMPARE_WITH_TIMEOUT(received_.size(), count, Patience);
        QCOMPARE(received_.last().text, QString::fromLatin1(text));
        QCOMPARE(TimeText(ReceptionTime::Utc(received_.last().time)),
                 TimeText(ReceptionTime::Utc(PassTime + seconds{secondsAfter})));
    }
}

void ListenWindowTest::recordsThePassDatedByItsFirstSample() {
    const auto window = makeWindow();
    window->recordBox()->setChecked(true);
    startListening(*window);
    // The first sample was captured 0.3 s before PassTime: the recording begins at PassTime.
    const std::vector<float> samples = Sent("JJ2YPM\nM2 1A3 0FF\n");
    const double length = static_cast<double>(samples.size()) / Sending.sampleRate;
    clock_.set(PassTime - milliseconds{300} +
               duration_cast<system_clock::duration>(duration<double>(length)));
    inputs_->lastFeed->feed(samples);
    QTRY_COMPARE_WITH_TIMEOUT(received_.size(), 2, Patience);
    window->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);

    const QString path = QDir(recordingFolder()).filePath("pass_2026-12-13T10-22-05.flac");
    QVERIFY2(
        Message(*window).contains("Recording the pass audio to " + QDir::toNativeSeparators(path)),
        qPrintable(Message(*window)));
    QCOMPARE(test::RecordingDate(path.toStdU16String()), std::string("2026-12-13T10:22:05Z"));
    // Decoded again later, the recording's date plus a line's place in it is the time the line
    // was received.
    const std::vector<cw::BeaconLine> again = DecodedAgain(path);
    QCOMPARE(again.size(), std::size_t{2});
    for (std::size_t i = 0; i < again.size(); ++i) {
        QCOMPARE(QString::fromStdString(again[i].text), received_[static_cast<int>(i)].text);
        const double later =
            duration<double>(PassTime - received_[static_cast<int>(i)].time).count() + again[i].end;
        QVERIFY2(later > -0.1 && later < 1.1, qPrintable(QString::number(later)));
    }
}

void ListenWindowTest::endingKeepsEveryLine_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("stopped by the user") << QString() << "Stopped.";
    QTest::newRow("input disconnected")
        << "“Receiver” was disconnected."
        << "Listening stopped: “Receiver” was disconnected. Every line decoded until then is in "
           "the input box.";
}

void ListenWindowTest::endingKeepsEveryLine() {
    QFETCH(QString, failure);
    QFETCH(QString, message);
    const auto window = makeWindow();
    startListening(*window);
    // "HI HI" is not a beacon line: the reader holds it until the next line or the end.
    inputs_->lastFeed->feed(Sent("JJ2YPL\nM2 1A3 0FF\nHI HI"));
    QTRY_COMPARE_WITH_TIMEOUT(window->decodedText()->toPlainText(),
                              QStringLiteral("JJ2YPL\nM2 1A3 0FF\nHI HI"), Patience);
    QCOMPARE(box_->toPlainText(), QStringLiteral("JJ2YPL\nM2 1A3 0FF\n"));

    if (failure.isEmpty()) {
        window->stop();
    } else {
        inputs_->lastFeed->fail(failure);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);
    QCOMPARE(Message(*window), message);
    QCOMPARE(box_->toPlainText(), QStringLiteral("JJ2YPL\nM2 1A3 0FF\nHI HI\n"));
    QVERIFY(window->startButton()->isEnabled());
    QCOMPARE(window->levelMeter()->value(), ListenWindow::MeterFloorDb);
    QCOMPARE(window->toneLabel()->text(), QStringLiteral("Tone: –"));
}

void ListenWindowTest::inputThatCannotStartIsReported() {
    inputs_->startError = QStringLiteral("“Receiver” could not be opened.");
    const auto window = makeWindow();
    window->start();
    // Starting goes on in the background: the window is not listening while it starts either.
    QTRY_COMPARE_WITH_TIMEOUT(Message(*window),
                              QStringLiteral("Could not listen: “Receiver” could not be opened."),
                              Patience);
    QVERIFY(!window->isListening());
    QVERIFY(window->startButton()->isEnabled());
}

void ListenWindowTest::remembersTheInputForTheNextStart() {
    {
        const auto window = makeWindow();
        window->inputBox()->setCurrentIndex(window->inputBox()->findData(Headset.id));
        startListening(*window);
        QCOMPARE(inputs_->lastOpened, Headset.id);
        window->close(); // closing stops listening
        QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);
    }
    {
        const auto window = makeWindow();
        QCOMPARE(window->inputBox()->currentText(), QStringLiteral("USB Headset"));
        QVERIFY(!Message(*window).contains("used last time"));
    }
    inputs_->setInputs({Receiver});
    const auto window = makeWindow();
    QCOMPARE(window->inputBox()->currentText(), QStringLiteral("Receiver (default)"));
    QCOMPARE(Message(*window),
             QStringLiteral("“USB Headset” is not connected; another input is chosen until it is "
                            "back."));
}

void ListenWindowTest::inputThatGoesAndComesBackIsChosenAgain() {
    const auto window = makeWindow();
    // The user picks the headset from the keyboard.
    window->inputBox()->setFocus();
    QTest::keyClick(window->inputBox(), Qt::Key_Down);
    QCOMPARE(window->inputBox()->currentText(), QStringLiteral("USB Headset"));

    // It is unplugged and the sound system does not say so: the window sees it by looking.
    constexpr int Looks = 3 * ListenWindow::InputsWatchMilliseconds;
    inputs_->setInputsSilently({Receiver});
    QTRY_COMPARE_WITH_TIMEOUT(window->inputBox()->count(), 1, Looks);
    QCOMPARE(window->inputBox()->currentText(), QStringLiteral("Receiver (default)"));
    QCOMPARE(Message(*window),
             QStringLiteral("“USB Headset” is not connected; another input is chosen until it is "
                            "back."));

    // Plugged in again, it is listed and chosen again.
    inputs_->setInputsSilently({Receiver, Headset});
    QTRY_COMPARE_WITH_TIMEOUT(window->inputBox()->currentText(), QStringLiteral("USB Headset"),
                              Looks);
    QCOMPARE(Message(*window), QString());

    // While listening the list stays as it is, even when the system reports a change; it is
    // brought up to date when listening stops.
    startListening(*window);
    QCOMPARE(inputs_->lastOpened, Headset.id);
    inputs_->setInputs({Headset});
    QCOMPARE(window->inputBox()->count(), 2);
    window->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);
    QCOMPARE(window->inputBox()->count(), 1);
}

void ListenWindowTest::placedBeside_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("expected");
    const QRect wide(0, 0, 1920, 1080);
    QTest::newRow("room to the right")
        << QRect(400, 200, 680, 600) << QSize(520, 600) << wide << QPoint(1088, 200);
    QTest::newRow("moved up to stay on the screen")
        << QRect(100, 600, 680, 600) << QSize(520, 600) << wide << QPoint(788, 480);
    QTest::newRow("main window at the right edge: to its left")
        << QRect(1200, 200, 680, 600) << QSize(520, 600) << wide << QPoint(672, 200);
    QTest::newRow("no room beside: below") << QRect(172, 100, 680, 600) << QSize(520, 400)
                                           << QRect(0, 0, 1024, 1200) << QPoint(172, 708);
    QTest::newRow("a second screen's area") << QRect(1960, 100, 680, 600) << QSize(520, 400)
                                            << QRect(1920, 0, 1280, 1024) << QPoint(2648, 100);
    // 1366 x 768 with the main window in the middle: nowhere without covering some of it; to
    // the right, pushed in from the edge, covers least.
    QTest::newRow("no room anywhere: what covers least")
        << QRect(343, 89, 680, 600) << QSize(520, 450) << QRect(0, 0, 1366, 768) << QPoint(846, 89);
}

void ListenWindowTest::placedBeside() {
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(QRect, screen);
    QFETCH(QPoint, expected);
    QCOMPARE(PlaceBeside(main, size, screen), expected);
}

void ListenWindowTest::waterfallKeepsHalfAMinute() {
    const auto window = makeWindow();
    Waterfall* waterfall = window->waterfall();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Also once the message below has grown to several lines.
    window->recordBox()->setChecked(true);
    startListening(*window);
    inputs_->lastFeed->feed(std::vector<float>(8000, 0.0f));
    QTRY_VERIFY_WITH_TIMEOUT(Message(*window).contains("Recording the pass audio to"), Patience);
    QVERIFY2(waterfall->shownSeconds() >= 30,
             qPrintable(QString::number(waterfall->shownSeconds())));
    window->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);

    // A tone at 1000 Hz in the first half second, then noise for half a minute, as the decoder
    // gives its rows (32 a second, bins of 7.8 Hz).
    constexpr double BinHz = 8000.0 / 1024;
    std::vector<cw::SpectrumRow> rows;
    for (int i = 0; i < 30 * 32; ++i) {
        cw::SpectrumRow row{i / 32.0, BinHz, std::vector<float>(385, -60.0f)};
        if (i < 16) {
            row.power[static_cast<std::size_t>(std::lround(1000 / BinHz))] = 0.0f;
        }
        rows.push_back(std::move(row));
    }
    waterfall->addRows(rows);
    const QImage picture = waterfall->grab().toImage();
    // The tone's trace is still there, in the lowest sixth of the picture.
    const int x = waterfall->xOf(1000);
    int traceAt = -1;
    for (int y = 0; y < picture.height(); ++y) {
        if (qGray(picture.pixel(x, y)) > 200) {
            traceAt = y;
        }
    }
    QVERIFY2(traceAt > picture.height() * 5 / 6, qPrintable(QString::number(traceAt)));
}

void ListenWindowTest::waterfallSpanAroundTheTone() {
    {
        const auto window = makeWindow();
        Waterfall* waterfall = window->waterfall();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        waterfall->setTone(750, false);
        const int fullWidth = waterfall->xOf(850) - waterfall->xOf(650);
        // The narrowest span, from the keyboard.
        window->spanBox()->setFocus();
        QTest::keyClick(window->spanBox(), Qt::Key_End);
        QCOMPARE(waterfall->span(), 200.0);
        const int toneAt = waterfall->xOf(750);
        QVERIFY(waterfall->xOf(850) - waterfall->xOf(650) > 10 * fullWidth);
        // The span follows the tone.
        waterfall->setTone(1500, false);
        QCOMPARE(waterfall->xOf(1500), toneAt);
    }
    // And is kept for next time.
    const auto window = makeWindow();
    QCOMPARE(window->waterfall()->span(), 200.0);
}

void ListenWindowTest::toneByHandAndBackToAutomatic() {
    const auto window = makeWindow();
    Waterfall* waterfall = window->waterfall();
    QVERIFY(!window->automaticToneButton()->isEnabled());
    startListening(*window);
    inputs_->lastFeed->feed(Sent("JJ2YPM\n"));
    QTRY_VERIFY_WITH_TIMEOUT(TracksSentTone(waterfall->accessibleDescription()), Patience);

    // A click on another signal's place decodes that tone instead.
    const int x = waterfall->xOf(1200);
    const long clicked = std::lround(waterfall->frequencyAt(x));
    QVERIFY(std::abs(clicked - 1200) < 10);
    QTest::mouseClick(waterfall, Qt::LeftButton, {}, QPoint(x, 20));
    inputs_->lastFeed->feed(std::vector<float>(800, 0.0f));
    const auto byHand = [](long hz) { return QStringLiteral("Tone: %1 Hz (set by hand)").arg(hz); };
    QTRY_COMPARE_WITH_TIMEOUT(window->toneLabel()->text(), byHand(clicked), Patience);
    // Screen readers hear of the tone in steps of 5 Hz.
    QVERIFY(waterfall->accessibleDescription().contains(
        QStringLiteral("set by hand, the tone at %1 Hz").arg(std::lround(clicked / 5.0) * 5)));
    QVERIFY(window->automaticToneButton()->isEnabled());

    // The keys move it in small and large steps.
    waterfall->setFocus();
    QTest::keyClick(waterfall, Qt::Key_PageDown);
    QTest::keyClick(waterfall, Qt::Key_Right);
    inputs_->lastFeed->feed(std::vector<float>(800, 0.0f));
    QTRY_COMPARE_WITH_TIMEOUT(window->toneLabel()->text(), byHand(clicked - 90), Patience);

    // Back to automatic: the beacon's tone is found again.
    QTest::mouseClick(window->automaticToneButton(), Qt::LeftButton);
    inputs_->lastFeed->feed(Sent("M2 1A3 0FF\n"));
    QTRY_VERIFY_WITH_TIMEOUT(window->toneLabel()->text().endsWith("Hz (tracked)"), Patience);
    QVERIFY(!window->automaticToneButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(box_->toPlainText().endsWith("M2 1A3 0FF\n"), Patience);
}

void ListenWindowTest::keyboardAndScreenReaders() {
    const auto window = makeWindow();
    // The Tab order, among the controls that take the keyboard now.
    window->activateWindow();
    window->inputBox()->setFocus();
    QList<QWidget*> order{window->inputBox()};
    for (QWidget* widget = window->inputBox()->nextInFocusChain(); widget != window->inputBox();
         widget = widget->nextInFocusChain()) {
        if (widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            window->isAncestorOf(widget)) {
            order.append(widget);
        }
    }
    const QList<QWidget*> expected{window->inputBox(),  window->startButton(),
                                   window->recordBox(), window->waterfall(),
                                   window->spanBox(),   window->decodedText()};
    QCOMPARE(order, expected);

    QAccessibleInterface* level = QAccessible::queryAccessibleInterface(window->levelMeter());
    QCOMPARE(level->text(QAccessible::Name), QStringLiteral("Level"));
    QVERIFY(level->valueInterface());
    QCOMPARE(level->valueInterface()->currentValue().toInt(), ListenWindow::MeterFloorDb);

    QAccessibleInterface* waterfall = QAccessible::queryAccessibleInterface(window->waterfall());
    QCOMPARE(waterfall->text(QAccessible::Name), QStringLiteral("Waterfall"));
    QVERIFY(waterfall->text(QAccessible::Description).contains("No tone found yet"));

    // Start from the keyboard: the keyboard then rests on Stop.
    window->startButton()->setFocus();
    QTest::keyClick(window->startButton(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(Message(*window).startsWith("Listening to"), Patience);
    QCOMPARE(QApplication::focusWidget(), window->stopButton());
    inputs_->lastFeed->feed(Sent("JJ2YPM\n"));
    QTRY_COMPARE_WITH_TIMEOUT(box_->toPlainText(), QStringLiteral("JJ2YPM\n"), Patience);
    QVERIFY(level->valueInterface()->currentValue().toInt() > ListenWindow::MeterFloorDb);
    QVERIFY(TracksSentTone(waterfall->text(QAccessible::Description)));
    // The decoded stream reads as text.
    QAccessibleInterface* decoded = QAccessible::queryAccessibleInterface(window->decodedText());
    QCOMPARE(decoded->text(QAccessible::Name), QStringLiteral("Decoded characters"));
    QAccessibleTextInterface* text = decoded->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("JJ2YPM\n"));

    // Escape closes the window, which stops listening; what was pending still arrives.
    inputs_->lastFeed->feed(Sent("HI"));
    QTest::keyClick(window->stopButton(), Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);
    QCOMPARE(box_->toPlainText(), QStringLiteral("JJ2YPM\nHI\n"));
}

void ListenWindowTest::convertsToMono_data() {
    QTest::addColumn<int>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<float>>("expected");
    QTest::addColumn<int>("used");

    const auto bytesOf = [](auto... values) {
        QByteArray bytes;
        (bytes.append(reinterpret_cast<const char*>(&values), sizeof values), ...);
        return bytes;
    };
    QTest::newRow("unsigned 8-bit")
        << int(QAudioFormat::UInt8) << 1 << bytesOf(quint8{0}, quint8{128}, quint8{192})
        << QList<float>{-1.0f, 0.0f, 0.5f} << 3;
    QTest::newRow("16-bit") << int(QAudioFormat::Int16) << 1
                            << bytesOf(qint16{-32768}, qint16{16384}) << QList<float>{-1.0f, 0.5f}
                            << 4;
    QTest::newRow("32-bit") << int(QAudioFormat::Int32) << 1
                            << bytesOf(qint32{-2147483647 - 1}, qint32{1073741824})
                            << QList<float>{-1.0f, 0.5f} << 8;
    QTest::newRow("float") << int(QAudioFormat::Float) << 1 << bytesOf(0.25f, -0.75f)
                           << QList<float>{0.25f, -0.75f} << 8;
    QTest::newRow("stereo averaged")
        << int(QAudioFormat::Int16) << 2
        << bytesOf(qint16{16384}, qint16{0}, qint16{-16384}, qint16{-16384})
        << QList<float>{0.25f, -0.5f} << 8;
    // A frame cut short waits for the rest of its bytes.
    QTest::newRow("part of a frame left")
        << int(QAudioFormat::Float) << 2 << bytesOf(0.5f, 0.5f, 0.25f) << QList<float>{0.5f} << 8;
}

void ListenWindowTest::convertsToMono() {
    QFETCH(int, sampleFormat);
    QFETCH(int, channels);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<float>, expected);
    QFETCH(int, used);
    QAudioFormat format;
    format.setSampleFormat(static_cast<QAudioFormat::SampleFormat>(sampleFormat));
    format.setChannelCount(channels);
    format.setSampleRate(48000);
    std::vector<float> mono{9.0f}; // appended to, not replaced
    QCOMPARE(ConvertToMono(bytes, format, mono), used);
    QCOMPARE(QList<float>(mono.begin() + 1, mono.end()), expected);
}

void ListenWindowTest::choosesACaptureFormat_data() {
    QTest::addColumn<int>("preferredRate");
    QTest::addColumn<int>("preferredChannels");
    QTest::addColumn<int>("preferredFormat");
    QTest::addColumn<int>("minimumRate");
    QTest::addColumn<int>("maximumRate");
    QTest::addColumn<int>("minimumChannels");
    QTest::addColumn<QList<int>>("formats");
    QTest::addColumn<QString>("expected"); ///< rate/channels/format, or the start of the error

    const QList<int> all{QAudioFormat::UInt8, QAudioFormat::Int16, QAudioFormat::Int32,
                         QAudioFormat::Float};
    const QList<int> int16{QAudioFormat::Int16};
    QTest::newRow("a sound server offering everything")
        << 44100 << 2 << int(QAudioFormat::Int16) << 1 << 384000 << 1 << all << "48000/1/4";
    QTest::newRow("a card that only records 16-bit stereo at 44.1 kHz")
        << 44100 << 2 << int(QAudioFormat::Int16) << 44100 << 44100 << 2 << int16 << "44100/2/2";
    QTest::newRow("a card whose lowest rate is 384 kHz")
        << 384000 << 2 << int(QAudioFormat::Int32) << 384000 << 768000 << 2 << all
        << "it records at 384000 to 768000 Hz";
    QTest::newRow("a card of 4 kHz and below")
        << 4000 << 1 << int(QAudioFormat::Int16) << 4000 << 4000 << 1 << int16
        << "it records at 4000 to 4000 Hz";
    QTest::newRow("a fast card is slowed to what decoding takes")
        << 384000 << 1 << int(QAudioFormat::Int32) << 8000 << 384000 << 1
        << QList<int>{QAudioFormat::Int32} << "192000/1/3";
    QTest::newRow("a preferred format without a sample type")
        << 48000 << 2 << int(QAudioFormat::Unknown) << 48000 << 48000 << 2 << int16 << "48000/2/2";
    QTest::newRow("nothing readable")
        << 48000 << 1 << int(QAudioFormat::Unknown) << 8000 << 48000 << 1 << QList<int>{}
        << "it offers no sample format that can be read";
}

void ListenWindowTest::choosesACaptureFormat() {
    QFETCH(int, preferredRate);
    QFETCH(int, preferredChannels);
    QFETCH(int, preferredFormat);
    QFETCH(int, minimumRate);
    QFETCH(int, maximumRate);
    QFETCH(int, minimumChannels);
    QFETCH(QList<int>, formats);
    QFETCH(QString, expected);
    DeviceFormats device;
    device.preferred.setSampleRate(preferredRate);
    device.preferred.setChannelCount(preferredChannels);
    device.preferred.setSampleFormat(static_cast<QAudioFormat::SampleFormat>(preferredFormat));
    device.minimumSampleRate = minimumRate;
    device.maximumSampleRate = maximumRate;
    device.minimumChannelCount = minimumChannels;
    for (int format : formats) {
        device.sampleFormats.append(static_cast<QAudioFormat::SampleFormat>(format));
    }
    QString error;
    const QAudioFormat format = CaptureFormat(device, error);
    if (format.isValid()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(QStringLiteral("%1/%2/%3")
                     .arg(format.sampleRate())
                     .arg(format.channelCount())
                     .arg(int(format.sampleFormat())),
                 expected);
    } else {
        QVERIFY2(error.startsWith(expected), qPrintable(error));
    }
}

} // namespace quorvel

QTEST_MAIN(quorvel::ListenWindowTest)
#include "listen_window_test.moc"
