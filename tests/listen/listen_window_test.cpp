// The Listen window with test inputs: no input, lines into the input box while the user
// types, failures and stops that keep every line, the remembered input, the tone by hand, and
// what keyboard and screen-reader users get. Also the sound card's sample formats.
#include "fake_audio.h"
#include "listen_window.h"
#include "morse_generator.h"
#include "received_line.h"
#include "sample_format.h"
#include "waterfall.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace quorvel {
namespace {

using test::FakeInputs;

/// Waits for things the listening thread does; generous for a loaded machine.
constexpr int Patience = 60000;

const AudioInput Receiver{"receiver", QStringLiteral("Receiver"), true};
const AudioInput Headset{"headset", QStringLiteral("USB Headset"), false};

/// The beacon sent at 22 WPM on 750 Hz with a little noise, as the fake inputs deliver it.
std::vector<float> Sent(const char* text) {
    return cw::GenerateMorse(text, {.sampleRate = 8000,
                                    .wpm = 22,
                                    .toneHz = 750,
                                    .noise = true,
                                    .snrDb = 15,
                                    .leadIn = 0.5,
                                    .seed = 11});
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
    void endingKeepsEveryLine_data();
    void endingKeepsEveryLine();
    void inputThatCannotStartIsReported();
    void remembersTheInputForTheNextStart();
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

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FakeInputs> inputs_;
    std::unique_ptr<QPlainTextEdit> box_;
};

void ListenWindowTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    inputs_ = std::make_unique<FakeInputs>();
    inputs_->setInputs({Receiver, Headset});
    box_ = std::make_unique<QPlainTextEdit>();
}

void ListenWindowTest::cleanup() {
    box_.reset();
    inputs_.reset();
    folder_.reset();
}

std::unique_ptr<ListenWindow> ListenWindowTest::makeWindow() {
    auto window = std::make_unique<ListenWindow>(*inputs_, folder_->filePath("listen.ini"));
    connect(window.get(), &ListenWindow::lineReceived, box_.get(),
            [box = box_.get()](const QString& line) { AppendReceivedLine(box, line); });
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
    QTRY_VERIFY_WITH_TIMEOUT(!window->isListening(), Patience);
    QCOMPARE(Message(*window), QStringLiteral("Could not listen: “Receiver” could not be opened."));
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
             QStringLiteral("“USB Headset”, used last time, is not connected; another input "
                            "is chosen."));
}

void ListenWindowTest::toneByHandAndBackToAutomatic() {
    const auto window = makeWindow();
    Waterfall* waterfall = window->waterfall();
    QVERIFY(!window->automaticToneButton()->isEnabled());
    startListening(*window);
    inputs_->lastFeed->feed(Sent("JJ2YPM\n"));
    QTRY_VERIFY_WITH_TIMEOUT(
        waterfall->accessibleDescription().contains("Tracking the tone at 750 Hz"), Patience);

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
    const QList<QWidget*> expected{window->inputBox(), window->startButton(), window->waterfall(),
                                   window->decodedText()};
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
    QVERIFY(waterfall->text(QAccessible::Description).contains("Tracking the tone at 750 Hz"));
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
