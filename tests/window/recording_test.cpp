#include "morse_generator.h"
#include "recording_file.h"
#include "window_test_logs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using quorvel::RecordingDecode;
using quorvel::RecordingText;

namespace {

const QString SampleRecording = QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass-audio.ogg";

/// The lines the sample recording was made from, "\n" between them.
QString SampleRecordingText() {
    return QString::fromUtf8(quorvel::test::SampleBytes("daughter-pass-audio.txt")).trimmed();
}

/// Runs the decode to its end, keeping every progress report.
RecordingText Decode(RecordingDecode& decode, QList<int>& progress) {
    QObject::connect(&decode, &RecordingDecode::progressed,
                     [&progress](int done) { progress << done; });
    QSignalSpy finished(&decode, &RecordingDecode::finished);
    decode.start();
    if (!finished.wait(60000)) {
        QTest::qFail("waited 60 s for the recording to be decoded", __FILE__, __LINE__);
    }
    return decode.result();
}

} // namespace

class RecordingTest : public QObject {
    Q_OBJECT

private slots:
    void recognisedByContent();
    void decodesSampleWithProgress();
    void cancelStopsTheWorker();
    void failuresNameTheFile();
    void destroyedWhileRunning();

private:
    QTemporaryDir dir_;
};

void RecordingTest::recognisedByContent() {
    QVERIFY(quorvel::IsRecordingFile(SampleRecording));
    // A recording under a text file's name is still one, and a log under a recording's name
    // is not.
    const QString disguised = dir_.filePath("pass.txt");
    QVERIFY(QFile::copy(SampleRecording, disguised));
    QVERIFY(quorvel::IsRecordingFile(disguised));
    const QString log = dir_.filePath("log.ogg");
    QVERIFY(QFile::copy(QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass.txt", log));
    QVERIFY(!quorvel::IsRecordingFile(log));
    QVERIFY(!quorvel::IsRecordingFile(dir_.path()));
    QVERIFY(!quorvel::IsRecordingFile(dir_.filePath("missing.ogg")));
#ifdef Q_OS_UNIX
    QVERIFY(!quorvel::IsRecordingFile("/dev/zero"));
#endif
}

void RecordingTest::decodesSampleWithProgress() {
    RecordingDecode decode(SampleRecording);
    QList<int> progress;
    const RecordingText result = Decode(decode, progress);
    QCOMPARE(result.outcome, RecordingText::Outcome::Decoded);
    QVERIFY(result.message.isEmpty());
    QCOMPARE(result.text, SampleRecordingText());
    // The text's time line is not a beacon line.
    QCOMPARE(result.lines, static_cast<int>(SampleRecordingText().count('\n')));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), RecordingDecode::ProgressSteps);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(!decode.isRunning());
}

void RecordingTest::cancelStopsTheWorker() {
    RecordingDecode decode(SampleRecording);
    decode.cancel();
    QList<int> progress;
    const RecordingText result = Decode(decode, progress);
    QCOMPARE(result.outcome, RecordingText::Outcome::Cancelled);
    QVERIFY(result.text.isEmpty());
}

void RecordingTest::failuresNameTheFile() {
    // Five seconds of silence: audio, but nothing keyed in it.
    const QString silence = dir_.filePath("silence.wav");
    const std::vector<float> samples(5 * 8000, 0.0f);
    QCOMPARE(quorvel::cw::WriteRecording(silence.toStdString(), samples, 8000), std::string());
    RecordingDecode decode(silence);
    QList<int> progress;
    const RecordingText result = Decode(decode, progress);
    QCOMPARE(result.outcome, RecordingText::Outcome::Failed);
    QVERIFY(result.text.isEmpty());
    QVERIFY2(result.message.contains("silence.wav") &&
                 result.message.endsWith("no Morse signal found"),
             qPrintable(result.message));
}

void RecordingTest::destroyedWhileRunning() {
    // The job's end cancels the worker and waits for it: nothing outlives the window.
    auto decode = std::make_unique<RecordingDecode>(SampleRecording);
    decode->start();
    decode.reset();
}

QTEST_MAIN(RecordingTest)
#include "recording_test.moc"
