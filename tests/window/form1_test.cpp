/*
 * Drives the telemetry window through its widgets and checks the outcome: exact layout, captions
 * that fit, the value boxes, counter and slider after text is pasted, typed or edited, the
 * selected channel's caption, colour and chart, status notices, locale formatting, frame times and
 * charting against time. Text goes in through text8 by setPlainText, insertPlainText, cursor edits
 * or simulated keys; the window decodes it into telemetry(), whose per-kind tables several tests
 * compare with a fresh DecodeTelemetryText run. The slider picks a frame position, text2 shows it
 * as #position / count, and the option buttons pick the channel that msChart1 plots.
 */
#include "chart_control.h"
#include "decoder.h"
#include "form1.h"
#include "window_test_logs.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextCursor>

#include <random>

using quorvel::ChannelCount;
using quorvel::Form1;
using quorvel::FrameType;

namespace {

using namespace quorvel::test;

// Base colours of an unselected and of the selected value box, as BoxColour reads them.
constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb LightYellow = qRgb(255, 255, 192);

QList<QPointF> ChartPoints(const Form1& form) {
    return form.msChart1()->points();
}

QStringList ChartLabels(const Form1& form) {
    return form.msChart1()->axisLabels();
}

QRgb BoxColour(const Form1& form, int k) {
    // Reads the palette's Base role, the colour the window changes to mark the selected channel's
    // box.
    return form.text1(k)->palette().color(QPalette::Base).rgb();
}

/// The width a one-line box has for its text.
int TextWidth(QLineEdit* box) {
    // Builds the style option a line edit paints with, counting the frame width only when the box
    // draws a frame, so the content rectangle matches what the style leaves.
    QStyleOptionFrame frame;
    frame.initFrom(box);
    frame.lineWidth =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box) : 0;
    // A line edit keeps two more pixels free on either side of its text.
    return box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, box).width() - 4;
}

void ClickChannel(Form1& form, int k) {
    // On the round indicator: a click right of a short caption misses the button.
    QTest::mouseClick(form.option1(k), Qt::LeftButton, {}, QPoint(7, 8));
}

} // namespace

class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void layoutGeometry_data();
    void layoutGeometry();
    void unusedSlotsStayHidden_data();
    void unusedSlotsStayHidden();
    void captionsFitTheirControls();
    void counterShowsWhole();
    void beforeFirstEdit();
    void pastingTheExample();
    void typingMatchesPasting();
    void deletingAllText();
    void editsAnywhereDecodeTheWholeText();
    void randomEditsDecodeAsAFullPass();
    void sliderFollowsEdits_data();
    void sliderFollowsEdits();
    void sliderShowsFrame();
    void channelCaption_data();
    void channelCaption();
    void kindWithoutFrames();
    void moreThanStoredLines();
    void statusMessagesOutliveEdits();
    void decimalComma();
    void panelFollowsNewFrames_data();
    void panelFollowsNewFrames();
    void showsTheFramesTime();
    void frameTimeAndChoiceFitTheirRows();
    void chartAgainstTime();
    void chartTakesTheChannelMapAndExactValues();
};

void Form1Test::layoutGeometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // Geometries are relative to each widget's parent: MSChart1 sits inside Frame1, so its (8, 16)
    // is an offset within the chart panel.
    QTest::newRow("input box") << "Text8" << QRect(8, 0, 649, 89);
    QTest::newRow("telemetry panel") << "Frame2" << QRect(8, 96, 649, 113);
    QTest::newRow("chart panel") << "Frame1" << QRect(8, 216, 649, 289);
    QTest::newRow("chart") << "MSChart1" << QRect(8, 16, 633, 265);
    QTest::newRow("screenshot button") << "Command1" << QRect(8, 512, 33, 17);
    QTest::newRow("status line") << "Text7" << QRect(48, 512, 473, 17);
    QTest::newRow("counter") << "Text2" << QRect(528, 512, 49, 19);
    QTest::newRow("slider") << "HScroll1" << QRect(584, 512, 73, 25);
    // The first column holds channels 0, 1, 7, 8 and 16, so with rows 16 px apart the fifth sits
    // at 24 + 4 * 16 = 88.
    QTest::newRow("first row, first column") << "Option1(0)" << QRect(8, 24, 121, 17);
    QTest::newRow("last row, first column") << "Option1(16)" << QRect(8, 88, 121, 17);
    QTest::newRow("value box, third column") << "Text1(5)" << QRect(568, 40, 41, 19);
    QTest::newRow("unit label, second column") << "Label2(13)" << QRect(400, 88, 25, 17);
}

void Form1Test::layoutGeometry() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    Form1 form;
    // Widgets are found by object name, so those names are part of what is tested.
    const auto* widget = form.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->geometry(), geometry);
}

void Form1Test::unusedSlotsStayHidden_data() {
    QTest::addColumn<int>("k");
    // 2 and 9 are the slots no channel uses.
    QTest::newRow("M2 field 2") << 2;
    QTest::newRow("M4 field 2") << 9;
}

void Form1Test::unusedSlotsStayHidden() {
    QFETCH(int, k);
    Form1 form;
    // Shown and exposed so that isVisible reflects real visibility, which the loop expects to be
    // false.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.text8()->setPlainText(ThreeLineExample);
    for (QWidget* widget :
         {static_cast<QWidget*>(form.option1(k)), static_cast<QWidget*>(form.text1(k)),
          static_cast<QWidget*>(form.label2(k))}) {
        QVERIFY(!widget->isVisible());
        QCOMPARE(widget->parentWidget(), form.clientArea());
        // Parked at x 728 or beyond, right of the panels, which end at 8 + 649 = 657.
        QVERIFY(widget->x() >= 728);
    }
    // Decoding must not touch them: the button keeps its default caption and the box stays empty.
    QCOMPARE(form.option1(k)->text(), QString("Option1"));
    QVERIFY(form.text1(k)->text().isEmpty());
}

void Form1Test::captionsFitTheirControls() {
    Form1 form;
    for (int k = 0; k < ChannelCount; ++k) {
        // Hidden slots are skipped; isVisibleTo works without showing the window.
        if (!form.option1(k)->isVisibleTo(&form)) {
            continue;
        }
        const QRadioButton* option = form.option1(k);
        QVERIFY2(option->sizeHint().width() <= option->width(), qPrintable(option->text()));
        const QLabel* label = form.label2(k);
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
        // The widest value a box shows: S2 field 1 at FF.
        QLineEdit* box = form.text1(k);
        const int textWidth = TextWidth(box);
        // 7546.16 is channel 11 at FF: 255 * 5 / 256 * 50 / 33 * 1000 = 7546.16, the widest value
        // any box shows.
        QVERIFY2(box->fontMetrics().horizontalAdvance("7546.16") <= textWidth,
                 qPrintable(QString::number(textWidth)));
    }
}

void Form1Test::counterShowsWhole() {
    // Also run with QT_SCALE_FACTOR=2 (see CMakeLists.txt): glyphs round differently there.
    Form1 form;
    QLineEdit* counter = form.text2();
    const int textWidth = TextWidth(counter);
    int widest = 0;
    QString widestText;
    // Measures every counter text a table can produce, each position from 0 up to each maximum up
    // to FrameTableCapacity, since proportional digits make the widest string hard to guess; the
    // widest text is kept for the failure message.
    for (int maximum = 0; maximum <= quorvel::FrameTableCapacity; ++maximum) {
        for (int position = 0; position <= maximum; ++position) {
            const QString text = QString("#%1 / %2").arg(position).arg(maximum);
            if (const int width = counter->fontMetrics().horizontalAdvance(text); width > widest) {
                widest = width;
                widestText = text;
            }
        }
    }
    QVERIFY2(widest <= textWidth, qPrintable(QString("%1 needs %2 px, the counter shows %3")
                                                 .arg(widestText)
                                                 .arg(widest)
                                                 .arg(textWidth)));
}

void Form1Test::beforeFirstEdit() {
    Form1 form;
    // Before any edit the slider is disabled at 1, nothing is selected, and captions and units
    // come from the layout alone.
    QVERIFY(!form.hScroll1()->isEnabled());
    QCOMPARE(form.hScroll1()->minimum(), 1);
    QCOMPARE(form.hScroll1()->value(), 1);
    QVERIFY(form.text2()->text().isEmpty());
    QVERIFY(form.frame1()->title().isEmpty());
    QCOMPARE(form.option1(11)->text(), QString("Total Current"));
    QCOMPARE(form.label2(11)->text(), QString("mA"));
    QVERIFY(form.label2(5)->text().isEmpty());
    for (int k = 0; k < ChannelCount; ++k) {
        QVERIFY(!form.option1(k)->isChecked());
        QVERIFY(form.text1(k)->text().isEmpty());
    }
}

void Form1Test::pastingTheExample() {
    Form1 form;
    // Pasting enables the slider with range 1 to 1 and selects channel 5, whose value 2.048 is
    // charted at frame 1 while its box shows 2.05.
    form.text8()->insertPlainText(ThreeLineExample);

    QVERIFY(form.hScroll1()->isEnabled());
    QCOMPARE(form.hScroll1()->minimum(), 1);
    QCOMPARE(form.hScroll1()->maximum(), 1);
    QCOMPARE(form.hScroll1()->value(), 1);
    QCOMPARE(form.text2()->text(), QString("#1 / 1"));
    // Channel 10, whose kind has no frame in the sample (see kindWithoutFrames), still shows 0.00
    // rather than staying empty.
    const QList<QPair<int, QString>> boxes{{0, "419"},   {1, "255"},   {3, "2.50"},  {4, "1.31"},
                                           {5, "2.05"},  {6, "0.66"},  {7, "0"},     {8, "0"},
                                           {10, "0.00"}, {11, "0.00"}, {12, "0.00"}, {13, "0.00"},
                                           {14, "0"},    {15, "0"},    {16, "0"}};
    for (const auto& [k, text] : boxes) {
        QCOMPARE(form.text1(k)->text(), text);
    }
    for (int k = 0; k < ChannelCount; ++k) {
        QCOMPARE(BoxColour(form, k), k == 5 ? LightYellow : White);
        QCOMPARE(form.option1(k)->isChecked(), k == 5);
    }
    QCOMPARE(form.frame1()->title(), QString("GPS Data Y - JJ2YPM (STARS-Me DAUGHTER)"));
    QCOMPARE(ChartPoints(form), QList<QPointF>{QPointF(1, 2.048)});
    QCOMPARE(ChartLabels(form), QStringList{"1"});
    QVERIFY(form.text7()->text().isEmpty());
}

void Form1Test::typingMatchesPasting() {
    // An empty log would let every comparison below pass trivially.
    const QString log = QString::fromUtf8(SampleBytes("daughter-pass.txt"));
    QVERIFY(!log.isEmpty());
    Form1 pasted;
    pasted.text8()->setPlainText(log);

    Form1 typed;
    // The log's CRLF pairs are given to Type as LF breaks.
    Type(typed.text8(), log.split("\r\n").join('\n'));

    for (const auto& [type, tag] : quorvel::FrameKinds) {
        const auto& expected = pasted.telemetry().table(type);
        const auto& actual = typed.telemetry().table(type);
        QCOMPARE(actual.count(), expected.count());
        // Only stored records are compared here; the counts were compared just above.
        for (int n = 1; n <= expected.storedCount(); ++n) {
            QVERIFY(actual.record(n) == expected.record(n));
        }
    }
    // Guards against a log that decodes to almost nothing, where typing and pasting would agree
    // trivially.
    QVERIFY(typed.telemetry().table(FrameType::S1).count() > 1);
    QCOMPARE(typed.telemetry().header, pasted.telemetry().header);
    QCOMPARE(typed.frame1()->title(), pasted.frame1()->title());
    QCOMPARE(ChartPoints(typed), ChartPoints(pasted));
    QCOMPARE(ChartLabels(typed), ChartLabels(pasted));
    QCOMPARE(typed.text2()->text(), pasted.text2()->text());
    for (int k = 0; k < ChannelCount; ++k) {
        QCOMPARE(typed.text1(k)->text(), pasted.text1(k)->text());
    }
}

void Form1Test::deletingAllText() {
    Form1 form;
    form.text8()->setPlainText(ThreeLineExample);
    // Ctrl+A then Delete removes everything in one user edit.
    QTest::keyClick(form.text8(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form.text8(), Qt::Key_Delete);

    QVERIFY(form.text8()->toPlainText().isEmpty());
    for (const auto& [type, tag] : quorvel::FrameKinds) {
        QCOMPARE(form.telemetry().table(type).count(), 0);
    }
    // Empty text leaves the slider enabled with range 0 to 0, and the title keeps channel 5 with
    // nothing after the dash.
    QVERIFY(form.hScroll1()->isEnabled());
    QCOMPARE(form.hScroll1()->maximum(), 0);
    QCOMPARE(form.hScroll1()->value(), 0);
    QCOMPARE(form.text2()->text(), QString("#0 / 0"));
    QCOMPARE(form.frame1()->title(), QString("GPS Data Y - "));
    QVERIFY(ChartPoints(form).isEmpty());
    // Position 0 shows nothing: the boxes keep frame 1 of the earlier text.
    QCOMPARE(form.text1(0)->text(), QString("419"));
    QCOMPARE(form.text1(5)->text(), QString("2.05"));

    // One short line brings the minimum back to 1; S1 80 lacks the field channel 5 shows, and its
    // box reads 0.00.
    form.text8()->setPlainText("S1 80");
    QCOMPARE(form.hScroll1()->minimum(), 1);
    QCOMPARE(form.hScroll1()->value(), 1);
    QCOMPARE(form.text2()->text(), QString("#1 / 1"));
    QCOMPARE(form.text1(5)->text(), QString("0.00"));
}

void Form1Test::editsAnywhereDecodeTheWholeText() {
    Form1 form;
    QPlainTextEdit* box = form.text8();
    // After every step the window holds what a fresh decoding of the box's text gives.
    const auto check = [&](const char* step) {
        const QString text = box->toPlainText();
        quorvel::TelemetryState expected;
        std::u16string input;
        quorvel::NormalizeLineBreaks(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                static_cast<std::size_t>(text.size())),
            input);
        quorvel::DecodeTelemetryText(input, expected);
        QVERIFY2(form.telemetry().header == expected.header, step);
        for (const auto& [type, tag] : quorvel::FrameKinds) {
            QVERIFY2(form.telemetry().table(type).count() == expected.table(type).count(), step);
            for (int n = 1; n <= expected.table(type).storedCount(); ++n) {
                QVERIFY2(form.telemetry().table(type).record(n) == expected.table(type).record(n),
                         step);
            }
        }
    };
    box->setPlainText(QString::fromUtf8(SampleBytes("mother-pass.txt")));
    check("paste");
    QTextCursor cursor(box->document());
    // Down three lines so the insert lands mid-text; the inserted string mixes LF and CRLF.
    cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, 3);
    cursor.insertText("S1 11 22 33 44\nS2 ff ff ff ff\r\nM4 123 456\n");
    check("lines inserted in the middle");
    // Extending five lines up from the end of the insert selects across several blocks, so one
    // removal joins lines.
    cursor.movePosition(QTextCursor::Up, QTextCursor::KeepAnchor, 5);
    cursor.removeSelectedText();
    check("lines deleted across blocks");
    box->undo();
    check("undo");
    box->redo();
    check("redo");
    box->moveCursor(QTextCursor::Start);
    QTest::keyClicks(box, "S1 7F");
    // Shift+Return in a plain text edit inserts a line separator rather than a new paragraph, so
    // soft breaks must split lines too.
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    check("soft line break at the start");
    box->moveCursor(QTextCursor::End);
    // Backspace, Return and a typed line at the end; the final check expects that lower-case line
    // to set the header to Daughter.
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "jj2ypm");
    check("typed at the end");
    QVERIFY(form.telemetry().header == quorvel::SatelliteHeader::Daughter);
}

void Form1Test::randomEditsDecodeAsAFullPass() {
    // A log of a few thousand lines, so that edits reach across the window's chunks of lines,
    // then seeded edits of every size anywhere, typed, pasted, deleted, undone and redone.
    Form1 form;
    QPlainTextEdit* box = form.text8();
    // Pieces include lower-case and spaced callsigns, a blank line, a lone CR, a U+2028 separator
    // and a CRLF inside one piece, so breaks of every kind appear.
    const QStringList pieces{"JJ2YPM",     "jj2 ypl",    "S1 80 40 64 20",   "s2 bc 1f 85 aa",
                             "M2 1A3 0FF", "m4 005 02C", "M6 3C1 0A0 2",     "HI HI",
                             "",           "S1 9C\r41",  "M2 001\u2028M4 2", "S2 80\r\n80"};
    // Fixed seed: every run makes the same edits, so a failing edit number repeats.
    std::mt19937 random(2018);
    const auto someLines = [&](int count) {
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            lines << pieces[static_cast<qsizetype>(random() % pieces.size())];
        }
        return lines.join('\n');
    };
    box->setPlainText(someLines(3000));
    for (int edit = 0; edit < 120; ++edit) {
        // characterCount includes the document's final paragraph separator, hence minus one for
        // the positions text can take.
        const int length = box->document()->characterCount() - 1;
        QTextCursor cursor(box->document());
        cursor.setPosition(static_cast<int>(random() % static_cast<unsigned>(length + 1)));
        // Every twentieth edit reaches 20000 characters, clamped to the end, so large deletions
        // happen; the others select up to 39.
        const int reach = edit % 20 == 19 ? 20000 : static_cast<int>(random() % 40);
        cursor.setPosition(std::min(length, cursor.position() + reach), QTextCursor::KeepAnchor);
        // One in five undoes and one in five redoes; the rest replace the selection with 0 to 2
        // lines, or 1500 on every thirtieth edit, so an empty insert just deletes.
        switch (random() % 5) {
        case 0:
            box->undo();
            break;
        case 1:
            box->redo();
            break;
        default:
            cursor.insertText(someLines(edit % 30 == 0 ? 1500 : static_cast<int>(random() % 3)));
        }
        // toRawText keeps separators unconverted, so the reference decodes with LineBreaks::Any
        // instead of normalising first.
        const QString text = box->document()->toRawText();
        // The reference starts as a copy of the window's state and is decoded over with the whole
        // raw text.
        quorvel::TelemetryState expected = form.telemetry();
        quorvel::DecodeTelemetryText(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                static_cast<std::size_t>(text.size())),
            expected, quorvel::LineBreaks::Any);
        QVERIFY2(expected.header == form.telemetry().header, qPrintable(QString::number(edit)));
        for (const auto& [type, tag] : quorvel::FrameKinds) {
            QCOMPARE(form.telemetry().table(type).count(), expected.table(type).count());
            // Compares every slot up to FrameTableCapacity, not just those stored.
            for (int n = 1; n <= quorvel::FrameTableCapacity; ++n) {
                QVERIFY2(form.telemetry().table(type).record(n) == expected.table(type).record(n),
                         qPrintable(QString::number(edit)));
            }
        }
    }
}

void Form1Test::sliderFollowsEdits_data() {
    QTest::addColumn<int>("linesLeft");
    QTest::addColumn<int>("position");
    // Five frames at position 4: cutting to four keeps 4, cutting to two pulls it in to the last
    // frame, 2.
    QTest::newRow("enough frames left: stays") << 4 << 4;
    QTest::newRow("fewer frames left: moves in") << 2 << 2;
}

void Form1Test::sliderFollowsEdits() {
    QFETCH(int, linesLeft);
    QFETCH(int, position);
    Form1 form;
    form.text8()->setPlainText(S1Lines(5));
    form.hScroll1()->setValue(4);
    QCOMPARE(form.text2()->text(), QString("#4 / 5"));

    form.text8()->setPlainText(S1Lines(linesLeft));
    QCOMPARE(form.hScroll1()->value(), position);
    // Counter and box 3 must both follow: for position 2 the box reads 2 * 5 / 256 = 0.039,
    // written 0.04 with the C locale's point.
    QCOMPARE(form.text2()->text(), QString("#%1 / %2").arg(position).arg(linesLeft));
    // The first field of line n is n: n * 5 / 256 volts.
    QCOMPARE(form.text1(3)->text(), QLocale::c().toString(position * 5.0 / 256, 'f', 2));
}

void Form1Test::sliderShowsFrame() {
    Form1 form;
    form.text8()->setPlainText(S1Lines(3) + "\r\nS2 80 00 00 00\r\nS2 40 00 00 00");
    // Channel 10 selects the S2 kind, which has two frames, so the counter counts to 2.
    ClickChannel(form, 10);
    form.hScroll1()->setValue(1);
    QCOMPARE(form.text2()->text(), QString("#1 / 2"));
    // Stepping to frame 2 updates every kind: box 3 shows S1 frame 2, 2 * 5 / 256 = 0.039, as
    // 0.04.
    form.hScroll1()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(form.text2()->text(), QString("#2 / 2"));
    // S2 frame 2's first field is hex 40, and 64 * 5 / 256 * 2 = 2.50.
    QCOMPARE(form.text1(10)->text(), QString("2.50"));
    // Frame 2 of every kind at once, whatever the selected channel.
    QCOMPARE(form.text1(3)->text(), QString("0.04"));
}

void Form1Test::channelCaption_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("box");
    QTest::addColumn<double>("chartValue");
    // Chart values are the exact decoded numbers: FF gives 255 * 5 / 256 * 50 / 33 * 1000 =
    // 7546.16..., and hex 40 in the GPS X field gives 64 * 4.096 / 200 = 1.31072, shown as 1.31.
    QTest::newRow("with unit") << "JJ2YPL\r\nS2 80 FF 80 80" << 11
                               << "Total Current [mA] - JJ2YPL (STARS-Me MOTHER)"
                               << "7546.16" << 255 * 5.0 / 256 * 50 / 33 * 1000;
    QTest::newRow("without unit") << "jj2 ypm\r\nS1 80 40 64 20" << 4
                                  << "GPS Data X - JJ2YPM (STARS-Me DAUGHTER)"
                                  << "1.31" << 64 * 4.096 / 200;
    // Without a callsign line the title ends in a dash with nothing after it.
    QTest::newRow("without header") << "M6 001 002 3" << 16 << "Operation Mode - "
                                    << "3" << 3.0;
    QTest::newRow("shared caption")
        << "JJ2YPM\r\nM2 1A3 0FF" << 1 << "Satellite Time - JJ2YPM (STARS-Me DAUGHTER)"
        << "255" << 255.0;
}

void Form1Test::channelCaption() {
    QFETCH(QString, text);
    QFETCH(int, k);
    QFETCH(QString, caption);
    QFETCH(QString, box);
    QFETCH(double, chartValue);
    Form1 form;
    form.text8()->setPlainText(text);
    // A second click on the already checked button must change nothing.
    for (int click = 0; click < 2; ++click) {
        ClickChannel(form, k);
        QCOMPARE(form.frame1()->title(), caption);
        QCOMPARE(form.text1(k)->text(), box);
        QCOMPARE(ChartPoints(form), QList<QPointF>{QPointF(1, chartValue)});
        for (int i = 0; i < ChannelCount; ++i) {
            QCOMPARE(form.option1(i)->isChecked(), i == k);
            QCOMPARE(BoxColour(form, i), i == k ? LightYellow : White);
        }
    }
}

void Form1Test::kindWithoutFrames() {
    Form1 form;
    form.text8()->setPlainText(ThreeLineExample);
    ClickChannel(form, 10);
    // The sample has no S2 frame, so channel 10 gives range 0 to 0 and an empty chart, while box 5
    // keeps its S1 value.
    QCOMPARE(form.hScroll1()->maximum(), 0);
    QCOMPARE(form.text2()->text(), QString("#0 / 0"));
    QCOMPARE(form.frame1()->title(), QString("Total Voltage [V] - JJ2YPM (STARS-Me DAUGHTER)"));
    QVERIFY(ChartPoints(form).isEmpty());
    QVERIFY(ChartLabels(form).isEmpty());
    QCOMPARE(form.text1(5)->text(), QString("2.05"));

    // Back on a kind with frames, the minimum returns to 1.
    ClickChannel(form, 5);
    QCOMPARE(form.hScroll1()->minimum(), 1);
    QCOMPARE(form.hScroll1()->value(), 1);
    QCOMPARE(form.text2()->text(), QString("#1 / 1"));
    QCOMPARE(ChartPoints(form).size(), 1);
}

void Form1Test::moreThanStoredLines() {
    QStringList lines;
    for (int i = 1; i <= 101; ++i) {
        lines << QString("S2 %1 00 00 00").arg(i % 256, 2, 16, QChar('0'));
    }
    Form1 form;
    form.text8()->setPlainText(lines.join("\r\n"));
    QCOMPARE(form.text7()->text(), QString("S2: 101 lines, frames after 100 not shown"));

    ClickChannel(form, 10);
    QCOMPARE(form.hScroll1()->maximum(), 100);
    QCOMPARE(form.text2()->text(), QString("#1 / 100"));
    const QList<QPointF> points = ChartPoints(form);
    QCOMPARE(points.size(), 100);
    QCOMPARE(points.last(), QPointF(100, 100 * 5.0 / 256 * 2));
    QCOMPARE(ChartLabels(form).first(), QString("1"));
    QCOMPARE(ChartLabels(form).last(), QString("100"));

    form.hScroll1()->setValue(100);
    QCOMPARE(form.text2()->text(), QString("#100 / 100"));
    QCOMPARE(form.text1(10)->text(), QString("3.91"));

    // Back at 100 lines the notice goes and the status is empty.
    lines.removeLast();
    form.text8()->setPlainText(lines.join("\r\n"));
    QVERIFY(form.text7()->text().isEmpty());
}

void Form1Test::statusMessagesOutliveEdits() {
    Form1 form;
    QPlainTextEdit* box = form.text8();
    form.text7()->setText("stars_me_07102018.bmp saved");
    // An edit that raises no notice leaves an unrelated status message in place.
    QTest::keyClicks(box, "S2 80");
    QCOMPARE(form.text7()->text(), QString("stars_me_07102018.bmp saved"));

    QStringList lines;
    for (int i = 1; i <= 101; ++i) {
        lines << "S2 80 00 00 00";
    }
    box->setPlainText(lines.join("\n"));
    QCOMPARE(form.text7()->text(), QString("S2: 101 lines, frames after 100 not shown"));

    // A newer message replaces the notice, and edits that leave the notice as it was keep it.
    form.text7()->setText("stars_me_07102018_2.bmp saved");
    box->moveCursor(QTextCursor::End);
    // Appending to the last line keeps 101 lines, so the notice is unchanged and not shown again.
    QTest::keyClicks(box, " 1");
    QCOMPARE(form.text7()->text(), QString("stars_me_07102018_2.bmp saved"));

    // A change of the notice is news again.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "S2 80");
    QCOMPARE(form.text7()->text(), QString("S2: 102 lines, frames after 100 not shown"));
    // Clearing drops below the limit and removes the notice.
    box->clear();
    QVERIFY(form.text7()->text().isEmpty());
}

void Form1Test::decimalComma() {
    const QLocale previous;
    // German formats decimals with a comma; the form lives in a block so it is gone before the
    // default is restored.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        Form1 form;
        form.text8()->setPlainText(ThreeLineExample);
        QCOMPARE(form.text1(3)->text(), QString("2,50"));
        QCOMPARE(form.text1(5)->text(), QString("2,05"));
        QCOMPARE(form.text1(0)->text(), QString("419"));
        // Only the displayed text is localised; the chart keeps the number 2.048.
        QCOMPARE(ChartPoints(form), QList<QPointF>{QPointF(1, 2.048)});
    }
    QLocale::setDefault(previous);
}

void Form1Test::panelFollowsNewFrames_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("counter");
    // Lines "S1 01 ...", "S1 02 ...", "S1 03 ..." and two S2 lines, then a line added at the end
    // as a received line is, or the last line taken away.
    const QString s1s2 = S1Lines(3) + "\r\nS2 80 00 00 00\r\nS2 40 00 00 00";
    // At the last frame a new frame is shown; before it the position is kept; a note line adds no
    // frame; removing the last line clamps the position to the new count.
    QTest::newRow("no frame yet, the first comes") << "" << 5 << 1 << "add S1"
                                                   << "#1 / 1";
    QTest::newRow("at the last frame, a new one comes") << S1Lines(3) << 5 << 3 << "add S1"
                                                        << "#4 / 4";
    QTest::newRow("before the last frame, a new one comes") << S1Lines(3) << 5 << 2 << "add S1"
                                                            << "#2 / 4";
    QTest::newRow("at the last frame, a note comes") << S1Lines(3) << 5 << 3 << "add note"
                                                     << "#3 / 3";
    QTest::newRow("at the last frame, it goes") << S1Lines(3) << 5 << 3 << "remove last"
                                                << "#2 / 2";
    QTest::newRow("before the last frame, the last goes") << S1Lines(3) << 5 << 2 << "remove last"
                                                          << "#2 / 2";
    // Channel 10 charts S2, yet both rows expect the counter to count four S1 frames once an S1
    // line arrives: at 4 if the slider stood at the last S2 frame, else at the kept position 1.
    QTest::newRow("at the last frame of another kind") << s1s2 << 10 << 2 << "add S1"
                                                       << "#4 / 4";
    QTest::newRow("before the last frame of another kind") << s1s2 << 10 << 1 << "add S1"
                                                           << "#1 / 4";
}

void Form1Test::panelFollowsNewFrames() {
    QFETCH(QString, before);
    QFETCH(int, channel);
    QFETCH(int, position);
    QFETCH(QString, edit);
    QFETCH(QString, counter);
    Form1 form;
    QPlainTextEdit* box = form.text8();
    box->setPlainText(before);
    // Empty text has nothing to select, so channel and slider are set only otherwise.
    if (!before.isEmpty()) {
        ClickChannel(form, channel);
        form.hScroll1()->setValue(position);
        QCOMPARE(form.hScroll1()->value(), position);
    }
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    if (edit == "remove last") {
        // Selects the last line and, with one more Left, the break before it, so the whole line
        // goes in one removal.
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        // One edit, as a received line goes in.
        cursor.insertText(QString(before.isEmpty() ? "" : "\n") +
                          (edit == "add S1" ? "S1 7F 40 64 20" : "HI HI"));
    }
    QCOMPARE(form.text2()->text(), counter);
    // The boxes show the frame the counter names.
    const int shown = form.hScroll1()->value();
    // fields[0] is the S1 first field; the box must show it for whatever position the slider ended
    // at.
    const double rssi = form.telemetry().table(FrameType::S1).record(shown).fields[0];
    QCOMPARE(form.text1(3)->text(), QLocale::c().toString(rssi, 'f', 2));
}

void Form1Test::showsTheFramesTime() {
    Form1 form;
    // Each time line stamps the frames after it: S1 frame 1 has no time, frames 2 and 3 take the
    // two absolute times, and the relative one goes with the S2 frame.
    form.text8()->setPlainText("S1 01 40 64 20\r\n"
                               "# 2026-12-13T10:22:05Z\r\n"
                               "JJ2YPM\r\n"
                               "S1 02 40 64 20\r\n"
                               "# 2026-12-13T10:23:40Z\r\n"
                               "S1 03 40 64 20\r\n"
                               "# +00:01:23\r\n"
                               "S2 80 00 00 00");
    QCOMPARE(form.text2()->text(), QString("#3 / 3"));
    QCOMPARE(form.text3()->text(), QString("Frame 3 received 2026-12-13T10:23:40Z"));
    form.hScroll1()->setValue(2);
    QCOMPARE(form.text3()->text(), QString("Frame 2 received 2026-12-13T10:22:05Z"));
    form.hScroll1()->setValue(1);
    // Frame 1 precedes every time line, so the field is empty.
    QVERIFY(form.text3()->text().isEmpty());
    // The counter and the time are of the selected channel's kind.
    ClickChannel(form, 10);
    QCOMPARE(form.text2()->text(), QString("#1 / 1"));
    // A relative time reads as an offset into the recording.
    QCOMPARE(form.text3()->text(), QString("Frame 1 received +00:01:23 into the recording"));

    form.text8()->setPlainText(ThreeLineExample);
    // Text without time lines clears the field.
    QVERIFY(form.text3()->text().isEmpty());
}

void Form1Test::frameTimeAndChoiceFitTheirRows() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLineEdit* time = form.text3();
    QCOMPARE(time->parentWidget(), form.findChild<QGroupBox*>("Frame2"));
    // The longest texts the field should hold: a three-digit frame number with an absolute or a
    // hundred-hour relative time.
    for (const QString& text : {QString("Frame 100 received 2026-12-13T10:22:05Z"),
                                QString("Frame 100 received +100:00:00 into the recording")}) {
        QVERIFY2(time->fontMetrics().horizontalAdvance(text) <= TextWidth(time), qPrintable(text));
    }
    // Beside the panel's title, above its rows.
    const auto* panel = form.findChild<QGroupBox*>("Frame2");
    // 16 px are added to the title's width as a margin; the field must start past it and end above
    // the first row of buttons.
    const int titleRight = panel->fontMetrics().horizontalAdvance(panel->title()) + 16;
    QVERIFY(time->geometry().left() > titleRight);
    QVERIFY(time->geometry().bottom() < form.option1(0)->geometry().top());

    // The choice to chart against time sits right of the longest chart caption.
    QCheckBox* choice = form.check1();
    QCOMPARE(choice->parentWidget(), form.frame1());
    QVERIFY(choice->sizeHint().width() <= choice->width());
    QVERIFY(choice->geometry().bottom() < form.msChart1()->geometry().top());
    const QString longest = "Li-Ion Bat Voltage [V] - JJ2YPM (STARS-Me DAUGHTER)";
    // The longest chart title, plus the same margin, must end left of the checkbox.
    QVERIFY(form.frame1()->fontMetrics().horizontalAdvance(longest) + 16 < choice->x());
}

void Form1Test::chartAgainstTime() {
    Form1 form;
    // Without timed frames the choice is disabled.
    QVERIFY(!form.check1()->isEnabled());
    form.text8()->setPlainText("S1 01 40 64 20\r\n"
                               "# 2026-12-13T10:22:05Z\r\n"
                               "S1 02 40 64 20\r\n"
                               "S1 03 40 64 20\r\n"
                               "# 2026-12-13T10:24:05Z\r\n"
                               "S1 04 40 64 20");
    QVERIFY(form.check1()->isEnabled());
    QVERIFY(!form.check1()->isChecked());
    // Unchecked, all four frames are plotted at x equal to the frame number, from 1.
    QCOMPARE(ChartPoints(form).size(), 4);
    QCOMPARE(ChartPoints(form).first().x(), 1.0);

    form.check1()->click();
    // The frame without a time is left out; the others stand at their seconds since 1970.
    constexpr double First = 1797157325; // 2026-12-13T10:22:05Z
    // Channel 5 reads the third S1 field, hex 64 = 100: 100 * 4.096 / 200 = 2.048.
    const double gps = 100 * 4.096 / 200;
    // Frame 3 has no time line of its own and shares frame 2's, so two points stand at First;
    // frame 4 is 120 s later.
    QCOMPARE(ChartPoints(form), (QList<QPointF>{{First, gps}, {First, gps}, {First + 120, gps}}));
    QCOMPARE(ChartLabels(form), (QStringList{"10:22:30", "10:23:00", "10:23:30", "10:24:00"}));
    QCOMPARE(form.msChart1()->accessibleDescription(),
             QString("Chart of GPS Data Y, sending unit not known: 3 points against time, last "
                     "value 2.048"));
    // Point 3 is frame 4, the third plotted once frame 1 drops out.
    const QPoint third = form.msChart1()->pointPosition(3);
    QCOMPARE(form.msChart1()->pointToolTipAt(third),
             QString("Frame 4 at 2026-12-13T10:24:05Z: 2.05"));

    // The choice stays across edits, and applies where the frames have times.
    form.text8()->setPlainText(ThreeLineExample);
    // The sample has no times: the check stays on but disabled, and points fall back to frame
    // numbers.
    QVERIFY(form.check1()->isChecked());
    QVERIFY(!form.check1()->isEnabled());
    QCOMPARE(ChartPoints(form), QList<QPointF>{QPointF(1, 2.048)});
    form.text8()->setPlainText("# +00:01:00\r\nS1 80 40 64 20\r\n# +01:00:00\r\nS1 80 40 64 20");
    // Relative times give seconds into the recording: +00:01:00 is 60 and +01:00:00 is 3600.
    QCOMPARE(ChartPoints(form), (QList<QPointF>{{60, 2.048}, {3600, 2.048}}));
    QCOMPARE(ChartLabels(form).first(), QString("+00:00:00"));

    // Unchecking returns to frame numbers.
    form.check1()->click();
    QCOMPARE(ChartPoints(form), (QList<QPointF>{{1, 2.048}, {2, 2.048}}));
    QCOMPARE(ChartLabels(form), (QStringList{"1", "2"}));
}

void Form1Test::chartTakesTheChannelMapAndExactValues() {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Form1 form;
    // A caption on a button is the window's, not the chart's.
    form.option1(11)->setText("Total Current   ");
    form.label2(11)->setText("A");
    form.text8()->setPlainText("JJ2YPL\r\nS2 80 FF 80 80");
    ClickChannel(form, 11);
    QCOMPARE(form.frame1()->title(), QString("Total Current [mA] - JJ2YPL (STARS-Me MOTHER)"));
    // The value itself, not its text read back.
    QVERIFY(ChartPoints(form).first().y() == 255 * 5.0 / 256 * 50 / 33 * 1000);
    // The tooltip formats with the German default locale, hence the comma.
    QCOMPARE(form.msChart1()->pointToolTipAt(form.msChart1()->pointPosition(1)),
             QString("Frame 1: 7546,16 mA"));
    QLocale::setDefault(previous);
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
