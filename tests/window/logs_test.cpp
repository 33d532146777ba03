/*
 * Tests the log window end to end: loading log files, exporting CSV, the underline marks on
 * doubtful text, and chart point tooltips. Each slot builds its own Form1 and works on its text
 * box (text8), either through LoadLogFile or by setting and editing text directly. It then checks
 * the box text, the decoded telemetry (through Stored), the LineMarks findings, and in some slots
 * the output of the separate command-line decoder run with QProcess. The helpers in the anonymous
 * namespace turn lines and columns into positions and send tooltip events. All slots share one
 * temporary directory, so files written by one slot stay there for the later ones.
 */
#include "chart_control.h"
#include "decoder.h"
#include "form1.h"
#include "line_marks.h"
#include "log_file.h"
#include "window_test_logs.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>

#include <optional>

using quorvel::Form1;
using quorvel::LineMarks;
using quorvel::LogLoad;

namespace {

using namespace quorvel::test;

/// Loads a log agreeing to any size; into a box that holds text it replaces the text.
LogLoad Load(Form1& form, const QString& path) {
    // The first callback answers the size question and the second answers where the log goes;
    // agreeing to any size and always replacing means no row of a test is stopped by a question.
    return quorvel::LoadLogFile(
        form.text8(), path,
        {[](const QString&, qint64) { return true; },
         [](const QString&) { return std::optional(quorvel::LogPlacement::Replace); }});
}

// Reaches the marks object attached to the text box, so a test can query the findings behind the
// underlines.
LineMarks* Marks(const Form1& form) {
    return LineMarks::of(form.text8());
}

/// The document position of a 1-based line and column of the box's text.
int Position(const Form1& form, int line, int column) {
    return form.text8()->document()->findBlockByNumber(line - 1).position() + column - 1;
}

/// A point in the box's viewport over the character at a document position, scrolled into view.
QPoint OverCharacter(const Form1& form, int position) {
    // Moving the box's own cursor here has a side effect: it changes the selection that later
    // edits in a test would start from.
    QTextCursor cursor(form.text8()->document());
    cursor.setPosition(position);
    form.text8()->setTextCursor(cursor);
    form.text8()->ensureCursorVisible();
    const QRect rect = form.text8()->cursorRect();
    // cursorRect is a thin bar at the left edge of the character, so the point moves 3 pixels
    // right to land on the glyph itself, at its vertical middle.
    return QPoint(rect.x() + 3, rect.center().y());
}

QPoint ChartPointPos(const Form1& form, int row) {
    return form.msChart1()->pointPosition(row);
}

// Sends a real ToolTip help event so the widget's own tooltip handling runs. An empty result means
// no tooltip was shown at that point.
QString ShownToolTip(QWidget* widget, QPoint pos) {
    // Hiding any earlier tooltip first means isVisible below reflects only this event.
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

// Each private slot is one Qt Test case, and a slot ending in _data feeds rows to the slot of the
// same name.
class LogsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every slot; it only checks the directory, so files are never cleared between
    // slots.
    void init();
    void loadAnyLineEnds_data();
    void loadAnyLineEnds();
    void loadRefused_data();
    void loadRefused();
    void invalidUtf8ReadAsTheDecoderReadsIt();
    void largeLogAsksFirst();
    void openIntoFilledBox_data();
    void openIntoFilledBox();
    void openIntoEmptyBoxAsksNothing();
    void csvExportMatchesCommandLine();
    void exportFailureKeepsEarlierFile();
    void marksAfterPause_data();
    void marksAfterPause();
    void marksFollowEdits();
    void marksAreCapped();
    void marksNameKnownDoubtfulCharacters();
    void chartPointToolTip();

private:
    // Created once with the test object and removed when it is destroyed, after all slots have
    // run.
    QTemporaryDir dir_;
};

void LogsTest::init() {
    QVERIFY(dir_.isValid());
}

// Each row rewrites the same sample with another line end, and the last row also puts the
// byte-order mark named in its row name in front.
void LogsTest::loadAnyLineEnds_data() {
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("CR LF") << QByteArray("\r\n") << QByteArray();
    QTest::newRow("LF") << QByteArray("\n") << QByteArray();
    QTest::newRow("CR") << QByteArray("\r") << QByteArray();
    QTest::newRow("LF with byte-order mark") << QByteArray("\n") << QByteArray("\xEF\xBB\xBF");
}

void LogsTest::loadAnyLineEnds() {
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, prefix);
    QByteArray bytes = SampleBytes("daughter-pass.txt");
    QVERIFY(!bytes.isEmpty());
    // The sample's CR LF pairs become the row's line end; in the CR LF row the bytes stay as they
    // are.
    bytes.replace("\r\n", lineEnd);
    const QString path = dir_.filePath("log.txt");
    QVERIFY(WriteFile(path, prefix + bytes));

    Form1 form;
    const LogLoad load = Load(form, path);
    QCOMPARE(load.outcome, LogLoad::Outcome::Loaded);
    QVERIFY(load.message.isEmpty());
    // Every variant must decode to the same frames and split into 25 lines. The first line
    // starting with the date shows that no byte-order mark is left in the text.
    QCOMPARE(Stored(form.telemetry()), DecodedSample("daughter-pass.txt"));
    QCOMPARE(form.text8()->document()->blockCount(), 25);
    QCOMPARE(form.text8()->document()->firstBlock().text().left(10), QString("2026-11-29"));
    // Into an empty box the frames are all new: the panel shows the newest.
    QCOMPARE(form.text2()->text(), QString("#10 / 10"));
}

void LogsTest::loadRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // Rows without bytes write nothing, so "missing" stays absent and "folder" relies on the mkdir
    // in loadRefused.
    QTest::newRow("missing") << "missing.txt" << QByteArray() << "No such file";
    QTest::newRow("folder") << "folder" << QByteArray() << "it is a folder, not a file.";
    QTest::newRow("binary") << "image.bin" << QByteArray("PNG\0\x01\x02S1 80", 10)
                            << "not a text log: it holds NUL bytes (raw 16-bit audio is read "
                               "by quorvel-decode --raw RATE).";
#ifdef Q_OS_UNIX
    // An absolute name is used as is, so this row opens the device rather than a file in the
    // temporary directory.
    QTest::newRow("endless device") << "/dev/zero" << QByteArray() << "it is not a regular file.";
#endif
}

void LogsTest::loadRefused() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = QDir::isAbsolutePath(name) ? name : dir_.filePath(name);
    // The directory is made only for this row; mkdir would fail if the name already existed.
    if (name == "folder") {
        QVERIFY(QDir(dir_.path()).mkdir(name));
    } else if (!bytes.isEmpty()) {
        QVERIFY(WriteFile(path, bytes));
    }

    Form1 form;
    // The box holds text first, so the test can show that a failed load leaves both the text and
    // the decoded telemetry untouched.
    form.text8()->setPlainText("JJ2YPM\nS1 80 40 64 20");
    const std::string before = Stored(form.telemetry());
    const LogLoad load = Load(form, path);
    QCOMPARE(load.outcome, LogLoad::Outcome::Failed);
    // The message names the path with native separators, then a colon, then the row's reason.
    QVERIFY2(load.message.startsWith("Could not open " + QDir::toNativeSeparators(path) + ": "),
             qPrintable(load.message));
    QVERIFY2(load.message.contains(reason), qPrintable(load.message));
    QCOMPARE(form.text8()->toPlainText(), QString("JJ2YPM\nS1 80 40 64 20"));
    QCOMPARE(Stored(form.telemetry()), before);
}

void LogsTest::invalidUtf8ReadAsTheDecoderReadsIt() {
    // A Latin-1 log: each é is a byte that is no UTF-8. Both front ends read the same text and
    // say the same about it.
    const QString path = dir_.filePath("latin.txt");
    QVERIFY(WriteFile(path, QByteArray("JJ2YPM\r\nS1 80 40 64 20 \xE9t\xE9\r\nS2 80 8\xE9")));
    const QString notice = "3 invalid UTF-8 sequences read as U+FFFD, the first at line 2, "
                           "column 16";

    Form1 form;
    const LogLoad load = Load(form, path);
    QCOMPARE(load.outcome, LogLoad::Outcome::Loaded);
    // The window prefixes the notice with the bare file name, while the decoder below prefixes it
    // with its program name and the full path as passed.
    QCOMPARE(load.notice, "latin.txt: " + notice);
    QCOMPARE(form.text8()->toPlainText(),
             QString::fromUtf16(u"JJ2YPM\nS1 80 40 64 20 \uFFFDt\uFFFD\nS2 80 8\uFFFD"));
    // A replacement character in a field still leaves the S2 line read as one frame.
    QCOMPARE(form.telemetry().table(quorvel::FrameType::S2).count(), 1);

    QProcess decoder;
    decoder.start(QUORVEL_DECODE_PROGRAM, {"--csv", path});
    QVERIFY(decoder.waitForFinished());
    QCOMPARE(decoder.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(decoder.readAllStandardError()),
             "quorvel-decode: " + path + ": " + notice + "\n");
    std::ostringstream csv;
    // The GUI's CSV writer, fed the window's telemetry, must match the decoder's standard output
    // byte for byte.
    quorvel::WriteCsv(form.telemetry(), csv);
    QCOMPARE(decoder.readAllStandardOutput().toStdString(), csv.str());
}

void LogsTest::largeLogAsksFirst() {
    const QString path = dir_.filePath("large.txt");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The size is one byte over the limit, so the size question must be asked. The zero-filled
        // content is never read, because the answer declines.
        QVERIFY(file.resize(quorvel::LargeLogBytes + 1));
    }
    Form1 form;
    form.text8()->setPlainText("S1 80 40 64 20");
    QString askedFor;
    qint64 askedSize = 0;
    const LogLoad load = quorvel::LoadLogFile(
        form.text8(), path,
        {[&](const QString& shown, qint64 bytes) {
             askedFor = shown;
             askedSize = bytes;
             return false;
         },
         [](const QString&) { return std::optional(quorvel::LogPlacement::Replace); }});
    QCOMPARE(load.outcome, LogLoad::Outcome::Declined);
    QCOMPARE(askedFor, QDir::toNativeSeparators(path));
    QCOMPARE(askedSize, quorvel::LargeLogBytes + 1);
    // Declining leaves the box's earlier text in place.
    QCOMPARE(form.text8()->toPlainText(), QString("S1 80 40 64 20"));
}

void LogsTest::openIntoFilledBox_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::optional<quorvel::LogPlacement>>("placement");
    QTest::addColumn<QString>("expected"); // "%1" stands for the log's text
    // In "append after a line end" the typed text already ends with a newline and the expected
    // text adds none, so appending puts in a separator only when one is missing.
    const QString typed = "JJ2YPL\nM2 1A3 0FF";
    QTest::newRow("replace") << typed << std::optional(quorvel::LogPlacement::Replace) << "%1";
    QTest::newRow("append") << typed << std::optional(quorvel::LogPlacement::Append)
                            << typed + "\n%1";
    QTest::newRow("append after a line end")
        << typed + "\n"
        << std::optional(quorvel::LogPlacement::Append) << typed + "\n%1";
    // An empty optional stands for the user cancelling the placement question, and the box keeps
    // what was typed.
    QTest::newRow("cancel") << typed << std::optional<quorvel::LogPlacement>() << typed;
}

void LogsTest::openIntoFilledBox() {
    QFETCH(QString, typed);
    QFETCH(std::optional<quorvel::LogPlacement>, placement);
    QFETCH(QString, expected);
    const QString path = dir_.filePath("log.txt");
    QVERIFY(WriteFile(path, "JJ2YPM\r\nS1 80 40 64 20\r\n"));
    const QString log = "JJ2YPM\nS1 80 40 64 20\n";

    Form1 form;
    QPlainTextEdit* box = form.text8();
    // The text is typed rather than set, so the box holds undo steps of its own, which the last
    // checks rely on.
    Type(box, typed);
    const std::string typedDecoded = Stored(form.telemetry());
    QStringList askedFor;
    const LogLoad load = quorvel::LoadLogFile(box, path,
                                              {[](const QString&, qint64) { return true; },
                                               [&](const QString& shown) {
                                                   askedFor << shown;
                                                   return placement;
                                               }});

    // A filled box asks exactly once, and shows the native path.
    QCOMPARE(askedFor, QStringList{QDir::toNativeSeparators(path)});
    QCOMPARE(load.outcome, placement ? LogLoad::Outcome::Loaded : LogLoad::Outcome::Declined);
    // The log text goes into the row's "%1"; the cancel row has no placeholder and is compared as
    // it is.
    QCOMPARE(box->toPlainText(), expected.contains("%1") ? expected.arg(log) : expected);

    // One undo step brings back exactly what was typed, and the typing's own history stays.
    if (placement) {
        // The undo key is sent only when the load changed the box; after a cancel the box already
        // holds the typed text.
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    }
    QCOMPARE(box->toPlainText(), typed);
    QCOMPARE(Stored(form.telemetry()), typedDecoded);
    // The box can still undo after the load is undone, and one more undo changes the text, so the
    // load was one step and the typing history survived.
    QVERIFY(box->document()->isUndoAvailable());
    box->undo();
    QVERIFY(box->toPlainText() != typed);
}

void LogsTest::openIntoEmptyBoxAsksNothing() {
    const QString path = dir_.filePath("log.txt");
    QVERIFY(WriteFile(path, "JJ2YPM\r\nS1 80 40 64 20\r\n"));
    Form1 form;
    const LogLoad load = quorvel::LoadLogFile(
        form.text8(), path,
        {[](const QString&, qint64) { return true; },
         [](const QString&) -> std::optional<quorvel::LogPlacement> {
             // Any call here fails the test, because an empty box must be filled without asking.
             QTest::qFail("asked where the log goes though the box was empty", __FILE__, __LINE__);
             return std::nullopt;
         }});
    QCOMPARE(load.outcome, LogLoad::Outcome::Loaded);
    QCOMPARE(form.text8()->toPlainText(), QString("JJ2YPM\nS1 80 40 64 20\n"));
    // A single undo empties the box, so a load into an empty box is one undo step.
    form.text8()->undo();
    QVERIFY(form.text8()->toPlainText().isEmpty());
}

void LogsTest::csvExportMatchesCommandLine() {
    const QString sample = QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass.txt";
    Form1 form;
    QCOMPARE(Load(form, sample).outcome, LogLoad::Outcome::Loaded);
    const QString path = dir_.filePath("frames.csv");
    // An empty string means success; any other result is an error message.
    QCOMPARE(quorvel::ExportCsv(form.telemetry(), path), QString());

    QProcess decoder;
    decoder.start(QUORVEL_DECODE_PROGRAM, {"--csv", sample});
    QVERIFY(decoder.waitForFinished());
    QCOMPARE(decoder.exitCode(), 0);
    const QByteArray expected = decoder.readAllStandardOutput();
    // Checking the line count first keeps two empty outputs from passing as equal.
    QVERIFY(expected.count('\n') > 50);

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
}

void LogsTest::exportFailureKeepsEarlierFile() {
    // A folder where the file should be: nothing can replace it, and it must stay.
    const QString path = dir_.filePath("taken.csv");
    QVERIFY(QDir(dir_.path()).mkdir("taken.csv"));
    // A directory at the target path cannot be replaced, so export must report an error and leave
    // the directory in place.
    QVERIFY(!quorvel::ExportCsv(quorvel::TelemetryState{}, path).isEmpty());
    QVERIFY(QFileInfo(path).isDir());

    const QString missingFolder = dir_.filePath("no-such-folder/frames.csv");
    QVERIFY(!quorvel::ExportCsv(quorvel::TelemetryState{}, missingFolder).isEmpty());
    // Export into a folder that does not exist fails without creating the file.
    QVERIFY(!QFileInfo::exists(missingFolder));
}

void LogsTest::marksAfterPause_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");
    // The three noisy rows load the same sample, which has 5 findings, and differ only in the
    // place they probe.
    const QString noisy = QString::fromUtf8(SampleBytes("noisy-copy.txt"));
    QTest::newRow("noisy copy, letter O")
        << noisy << 5 << 3 << 14
        << "S1 field 4 (GPS Data Z): 'O' is not a hexadecimal digit (a letter O for a zero?)";
    QTest::newRow("noisy copy, cut number T")
        << noisy << 5 << 11 << 4
        << "S1 field 1 (RSSI): 'T' is not a hexadecimal digit (the cut number T for 0?)";
    QTest::newRow("noisy copy, callsign with more text")
        << noisy << 5 << 10 << 9 << "callsign followed by more text: not read as a callsign line";
    // A doubtful line from a log: explained as a whole, the whole line underlined.
    QTest::newRow("doubtful line")
        << QString("JJ2YPM\n?S1 80 40 64 20") << 1 << 2 << 12
        << "doubtful line: the Morse decoder's best reading, not sure of every character; check "
           "it, then remove the ? once checked";
    // A line separator (Shift+Enter) ends a line for the decoder but not a block of the box.
    QTest::newRow("line separator")
        << QString("HI\u2028S1 8O 40 64 20") << 1 << 1 << 8
        << "S1 field 1 (RSSI): 'O' is not a hexadecimal digit (a letter O for a zero?)";
}

void LogsTest::marksAfterPause() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    Form1 form;
    // The window is shown and exposed so that cursorRect and tooltips work on a laid-out viewport.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.text8()->setPlainText(text);
    // The raw text keeps separators such as U+2028, so comparing it afterwards proves the marks
    // never edited the text.
    const QString shown = form.text8()->document()->toRawText();
    const std::string stored = Stored(form.telemetry());
    // Right after setPlainText there are no underlines yet; they come after a pause, which is why
    // the next check polls with QTRY_COMPARE.
    QVERIFY(form.text8()->extraSelections().isEmpty());

    QTRY_COMPARE(form.text8()->extraSelections().size(), count);
    // Below the cap, every finding has its own underline.
    QCOMPARE(Marks(form)->findingCount(), count);
    for (const QTextEdit::ExtraSelection& selection : form.text8()->extraSelections()) {
        QCOMPARE(selection.format.underlineStyle(), QTextCharFormat::WaveUnderline);
        QCOMPARE(selection.format.underlineColor(), QColor(Qt::red));
    }
    const int position = Position(form, line, column);
    QCOMPARE(Marks(form)->messageAt(position), message);
    QCOMPARE(ShownToolTip(form.text8()->viewport(), OverCharacter(form, position)), message);
    // Marking only adds selections: the text and the decoded telemetry are unchanged.
    QCOMPARE(form.text8()->document()->toRawText(), shown);
    QCOMPARE(Stored(form.telemetry()), stored);
}

void LogsTest::marksFollowEdits() {
    Form1 form;
    form.text8()->setPlainText(QString::fromUtf8(SampleBytes("noisy-copy.txt")));
    QTRY_COMPARE(form.text8()->extraSelections().size(), 5);

    // Mending the letter O on line 3 takes its mark away; the others stay where they were.
    QTextCursor cursor(form.text8()->document());
    cursor.setPosition(Position(form, 3, 14));
    cursor.deleteChar();
    cursor.insertText("0");
    QTRY_COMPARE(form.text8()->extraSelections().size(), 4);
    QVERIFY(Marks(form)->messageAt(Position(form, 3, 14)).isEmpty());
    QVERIFY(Marks(form)->messageAt(Position(form, 11, 4)).contains("'T'"));
    // The T mark covers only its own character, so the next column has no message.
    QVERIFY(Marks(form)->messageAt(Position(form, 11, 5)).isEmpty());
}

void LogsTest::marksNameKnownDoubtfulCharacters() {
    // As a received or recovered line comes in, the reader's doubt about it comes along.
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Registers the doubt before the text arrives. Offset 8 counts from 0 in "?M4 005 221" and
    // lands on the '2', which is column 9, the same place the message below names with
    // alternatives 0 and 3.
    LineMarks::of(form.text8())->addKnownDoubt({"?M4 005 221", {{8, "03"}}});
    form.text8()->setPlainText("JJ2YPL\n?M4 005 221\nM4 005 220");
    QTRY_COMPARE(form.text8()->extraSelections().size(), 1);
    const QString remove = "check it, then remove the ? once checked";
    const int doubtful = Position(form, 2, 9);
    QCOMPARE(Marks(form)->messageAt(doubtful),
             "'2' is doubtful, it could also be 0 or 3: " + remove);
    QCOMPARE(ShownToolTip(form.text8()->viewport(), OverCharacter(form, doubtful)),
             "'2' is doubtful, it could also be 0 or 3: " + remove);
    QCOMPARE(form.telemetry().table(quorvel::FrameType::M4).count(), 1);

    // Checked and found right: removing the "?" makes it data, and the mark goes.
    QTextCursor cursor(form.text8()->document());
    cursor.setPosition(Position(form, 2, 1));
    // Deletes the leading "?", turning the checked line into data: the M4 count goes to 2 and the
    // mark disappears.
    cursor.deleteChar();
    QTRY_VERIFY(form.text8()->extraSelections().isEmpty());
    QCOMPARE(form.telemetry().table(quorvel::FrameType::M4).count(), 2);

    // Typed back with another digit, it is a doubtful line the reader knows nothing of.
    cursor.setPosition(Position(form, 2, 1));
    // With the "?" back and the '2' replaced by '3', the line no longer matches the registered
    // doubt. It falls back to the general message, which covers the whole line, so column 5 shows
    // it.
    cursor.insertText("?");
    cursor.setPosition(Position(form, 2, 9));
    cursor.deleteChar();
    cursor.insertText("3");
    QTRY_COMPARE(Marks(form)->messageAt(Position(form, 2, 5)),
                 "doubtful line: the Morse decoder's best reading, not sure of every character; " +
                     remove);
}

void LogsTest::marksAreCapped() {
    QStringList lines;
    // Each line holds the letter O in a field, so there are 500 more findings than the cap allows
    // underlines for.
    for (int i = 0; i < LineMarks::MaxMarks + 500; ++i) {
        lines << "S1 8O 40 64 20";
    }
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.text8()->setPlainText(lines.join('\n'));
    QTRY_COMPARE(form.text8()->extraSelections().size(), LineMarks::MaxMarks);
    // Findings are all counted even though only MaxMarks of them are underlined; the message gives
    // 1000 of 1500.
    QCOMPARE(Marks(form)->findingCount(), LineMarks::MaxMarks + 500);
    // Over the tag, where there is no mark, the tooltip tells that marks were left out.
    QCOMPARE(ShownToolTip(form.text8()->viewport(), OverCharacter(form, Position(form, 1, 1))),
             QString("Only the first 1000 of 1500 probably miscopied places are marked."));
}

void LogsTest::chartPointToolTip() {
    Form1 form;
    form.text8()->setPlainText(QString::fromUtf8(SampleBytes("daughter-pass.txt")));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Selects the channel whose title the next line checks.
    form.option1(12)->click();
    QCOMPARE(form.frame1()->title().left(22), QString("Sub CPU Voltage [V] - "));

    QWidget* viewport = form.msChart1()->viewport();
    const QPoint third = ChartPointPos(form, 3);
    // A point a couple of pixels off the plotted point still gets its tooltip, so hits are allowed
    // some slack.
    QCOMPARE(form.msChart1()->pointToolTipAt(third + QPoint(2, -2)), QString("Frame 3: 5.20 V"));
    QCOMPARE(ShownToolTip(viewport, third), QString("Frame 3: 5.20 V"));

    // Values read as in the value boxes; a channel without a unit gives the bare value. Away
    // from the points the chart's own tooltip shows.
    form.option1(5)->click();
    QCOMPARE(form.msChart1()->pointToolTipAt(ChartPointPos(form, 10)), QString("Frame 10: 1.86"));
    // Halfway between points 1 and 2 and 30 pixels lower, away from any point: the point lookup
    // returns nothing, and the event reaches the chart's own tooltip.
    const QPoint between = (ChartPointPos(form, 1) + ChartPointPos(form, 2)) / 2 + QPoint(0, 30);
    QCOMPARE(form.msChart1()->pointToolTipAt(between), QString());
    QCOMPARE(ShownToolTip(viewport, between), QString("graphical value"));
}

// The class is declared with Q_OBJECT inside this .cpp, so the generated moc file has to be
// included here for the slots to exist.
QTEST_MAIN(LogsTest)
#include "logs_test.moc"
