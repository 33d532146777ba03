// Received lines entering the input box: where they go, the user's cursor and selection, undo,
// and the view.
#include "received_line.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

namespace quorvel {
namespace {

void SetCursor(QPlainTextEdit& box, int anchor, int position) {
    QTextCursor cursor(box.document());
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
}

} // namespace

class ReceivedLineTest : public QObject {
    Q_OBJECT

private slots:
    void placesTheLine_data();
    void placesTheLine();
    void typingAfterwardsIsAStepOfItsOwn();
    void typingAndReceivedLinesUndoInTurn();
    void viewFollowsTheEndOnlyWhenItWasThere();
};

void ReceivedLineTest::placesTheLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedAnchor");
    QTest::addColumn<int>("expectedPosition");

    // The cursor on the last line marks the line being typed: the received line goes before
    // it and the cursor stays on the same characters.
    QTest::newRow("empty box") << "" << 0 << 0 << "M2 1A3 0FF\n" << 11 << 11;
    QTest::newRow("after a received line") << "JJ2YPM\n"
                                           << 7 << 7 << "JJ2YPM\nM2 1A3 0FF\n"
                                           << 18 << 18;
    QTest::newRow("half-typed last line, cursor at its end")
        << "JJ2YPM\nS1 8" << 11 << 11 << "JJ2YPM\nM2 1A3 0FF\nS1 8" << 22 << 22;
    QTest::newRow("cursor at the start of the half-typed line")
        << "JJ2YPM\nS1 8" << 7 << 7 << "JJ2YPM\nM2 1A3 0FF\nS1 8" << 18 << 18;
    QTest::newRow("selection inside the last line")
        << "JJ2YPM\nS1 80 4" << 14 << 10 << "JJ2YPM\nM2 1A3 0FF\nS1 80 4" << 25 << 21;
    // Elsewhere, the received line goes after the text and the cursor keeps its place.
    QTest::newRow("cursor on an earlier line, last line holds text")
        << "S1 80\nHI" << 2 << 2 << "S1 80\nHI\nM2 1A3 0FF\n"
        << 2 << 2;
    QTest::newRow("cursor on an earlier line, text ends with a line break")
        << "S1 80\n"
        << 0 << 0 << "S1 80\nM2 1A3 0FF\n"
        << 0 << 0;
    QTest::newRow("selection from an earlier line to the end does not grow")
        << "S1 80\nHI" << 0 << 8 << "S1 80\nHI\nM2 1A3 0FF\n"
        << 0 << 8;
    QTest::newRow("the same selected backwards")
        << "S1 80\nHI" << 8 << 0 << "S1 80\nHI\nM2 1A3 0FF\n"
        << 8 << 0;
    QTest::newRow("everything selected, text ends with a line break")
        << "S1 80\n"
        << 0 << 6 << "S1 80\nM2 1A3 0FF\n"
        << 0 << 6;
}

void ReceivedLineTest::placesTheLine() {
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QString, expected);
    QFETCH(int, expectedAnchor);
    QFETCH(int, expectedPosition);

    QPlainTextEdit box;
    box.setPlainText(text);
    SetCursor(box, anchor, position);
    AppendReceivedLine(&box, {QStringLiteral("M2 1A3 0FF")});
    QCOMPARE(box.toPlainText(), expected);
    QCOMPARE(box.textCursor().anchor(), expectedAnchor);
    QCOMPARE(box.textCursor().position(), expectedPosition);

    // One undo step brings back exactly the earlier text, and redo the line.
    box.undo();
    QCOMPARE(box.toPlainText(), text);
    QVERIFY(!box.document()->isUndoAvailable());
    box.redo();
    QCOMPARE(box.toPlainText(), expected);
}

void ReceivedLineTest::typingAfterwardsIsAStepOfItsOwn() {
    // Typing right where the received line left the cursor: Qt would merge a key typed at the
    // end of an insertion into it, and undo would then take the two together.
    QPlainTextEdit box;
    AppendReceivedLine(&box, {QStringLiteral("JJ2YPM")});
    QTest::keyClicks(&box, QStringLiteral("HI"));
    QCOMPARE(box.toPlainText(), QStringLiteral("JJ2YPM\nHI"));
    box.undo();
    QCOMPARE(box.toPlainText(), QStringLiteral("JJ2YPM\n"));
    box.undo();
    QCOMPARE(box.toPlainText(), QString());
}

void ReceivedLineTest::typingAndReceivedLinesUndoInTurn() {
    QPlainTextEdit box;
    QTest::keyClicks(&box, QStringLiteral("S1 8"));
    // A received line with its time line goes in as one, above the line being typed.
    AppendReceivedLine(&box, {QStringLiteral("# 2026-12-13T10:22:05Z"), QStringLiteral("JJ2YPM")});
    QTest::keyClicks(&box, QStringLiteral("0 40"));
    AppendReceivedLine(&box, {QStringLiteral("M2 1A3 0FF")});
    QCOMPARE(box.toPlainText(),
             QStringLiteral("# 2026-12-13T10:22:05Z\nJJ2YPM\nM2 1A3 0FF\nS1 80 40"));
    QCOMPARE(box.textCursor().position(), box.document()->characterCount() - 1);

    const QStringList steps{"# 2026-12-13T10:22:05Z\nJJ2YPM\nS1 80 40",
                            "# 2026-12-13T10:22:05Z\nJJ2YPM\nS1 8", "S1 8", ""};
    for (const QString& step : steps) {
        box.undo();
        QCOMPARE(box.toPlainText(), step);
    }
}

void ReceivedLineTest::viewFollowsTheEndOnlyWhenItWasThere() {
    QPlainTextEdit box;
    box.resize(300, 100);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QStringList lines;
    for (int i = 0; i < 100; ++i) {
        lines.append(QStringLiteral("HI %1").arg(i));
    }
    box.setPlainText(lines.join(QLatin1Char('\n')));
    QScrollBar* scroll = box.verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);

    // Scrolled to the end: the view follows the new lines.
    scroll->setValue(scroll->maximum());
    const int endBefore = scroll->maximum();
    AppendReceivedLine(&box, {QStringLiteral("JJ2YPM")});
    QVERIFY(scroll->maximum() > endBefore);
    QCOMPARE(scroll->value(), scroll->maximum());

    // Reading further up, the cursor at the top: nothing moves.
    SetCursor(box, 0, 0);
    scroll->setValue(10);
    AppendReceivedLine(&box, {QStringLiteral("M2 1A3 0FF")});
    QCOMPARE(scroll->value(), 10);
    QCOMPARE(box.textCursor().position(), 0);
}

} // namespace quorvel

QTEST_MAIN(quorvel::ReceivedLineTest)
#include "received_line_test.moc"
