/*
 * Checks what assistive technology gets from the telemetry window: accessible names and contents
 * of its boxes, the chart's description, radio-button roles, Tab and arrow-key order, slider keys,
 * the slider's focus mark, and the text-change events raised when values change. initTestCase
 * switches Qt accessibility on through the platform plug-in and routes every update to
 * RecordEvent, which appends to the shared Events list. init empties that list before each test,
 * so Announced sees only that test's events. Each test builds its own Form1, usually fills it
 * through the text8 input box, and inspects widgets through their accessible interfaces.
 */
#include "accessibility.h"
#include "chart_control.h"
#include "form1.h"
#include "window_test_logs.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFocusFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

// Qt reports accessibility events only while an assistive technology listens; the platform
// plug-in's switch is the one way to turn that on without one, as Qt's own tests do.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <utility>

using quorvel::ChannelCount;
using quorvel::Form1;

namespace {

using namespace quorvel::test;

// Background of the selected channel's value box; arrowKeysSelectChannels compares the box's Base
// colour against it.
constexpr QRgb LightYellow = qRgb(255, 255, 192);

/// Channel numbers of the shown buttons, down each column.
const QList<int> ReadingOrder{0, 1, 7, 8, 16, 3, 10, 11, 12, 13, 4, 5, 6, 14, 15};

/// Every accessibility event the window raised since the last clear: the object and the kind.
QList<std::pair<QPointer<QObject>, QAccessible::Event>>& Events() {
    // A function-local static outlives every test and is reachable from RecordEvent, a plain
    // function pointer with no context; QPointer turns null if a recorded object is destroyed, so
    // later lookups never compare against a dangling address.
    static QList<std::pair<QPointer<QObject>, QAccessible::Event>> events;
    return events;
}

// Handler given to QAccessible::installUpdateHandler; it keeps only the object and the event type.
void RecordEvent(QAccessibleEvent* event) {
    Events().append({event->object(), event->type()});
}

// True when any recorded text event, whether updated, inserted or removed, names this object;
// other kinds such as ValueChanged are ignored, so the slider's value event is looked for
// separately.
bool Announced(const QObject* object) {
    return std::any_of(Events().begin(), Events().end(), [object](const auto& event) {
        return event.first == object && (event.second == QAccessible::TextUpdated ||
                                         event.second == QAccessible::TextInserted ||
                                         event.second == QAccessible::TextRemoved);
    });
}

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

QString Name(QObject* object) {
    // Dereferences the interface, so it expects an object Qt can make accessible.
    return Accessible(object)->text(QAccessible::Name);
}

/// What a screen reader reads as the content of a text control.
QString Content(QObject* object) {
    QAccessibleTextInterface* text = Accessible(object)->textInterface();
    // Controls without a text interface give an empty string rather than failing; the range 0 to
    // characterCount covers the whole text.
    return text ? text->text(0, text->characterCount()) : QString();
}

void ShowActive(Form1& form) {
    form.show();
    // Focus and key tests need an active window, otherwise focus changes do not land in it.
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void valueBoxNames_data();
    void valueBoxNames();
    void pastingTheExample();
    void channelButtonsReadAsRadioButtons();
    void chartDescription_data();
    void chartDescription();
    void unusedSlotsOutOfReach();
    void tabOrder();
    void arrowKeysSelectChannels_data();
    void arrowKeysSelectChannels();
    void sliderKeys_data();
    void sliderKeys();
    void sliderFocusIsMarked();
    void changesAreAnnounced();
};

void AccessibilityTest::initTestCase() {
    // The platform integration must offer an accessibility object; after setActive(true)
    // QAccessible reports active even with no screen reader, and installing RecordEvent last means
    // every later event lands in Events().
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(true);
    QVERIFY(QAccessible::isActive());
    QAccessible::installUpdateHandler(RecordEvent);
}

void AccessibilityTest::init() {
    // Events from an earlier test, or from building a window, would otherwise satisfy Announced.
    Events().clear();
}

void AccessibilityTest::valueBoxNames_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("name");
    // Rows cover a channel without a unit, units appended after a comma, the two fields sharing
    // one caption told apart by first and second field, and channel 16.
    QTest::newRow("no unit") << 5 << "GPS Data Y";
    QTest::newRow("volts") << 10 << "Total Voltage, V";
    QTest::newRow("milliamperes") << 11 << "Total Current, mA";
    QTest::newRow("shared caption, first") << 0 << "Satellite Time, first field";
    QTest::newRow("shared caption, second") << 1 << "Satellite Time, second field";
    QTest::newRow("last channel") << 16 << "Operation Mode";
}

void AccessibilityTest::valueBoxNames() {
    QFETCH(int, k);
    QFETCH(QString, name);
    Form1 form;
    QCOMPARE(Name(form.text1(k)), name);
    // The free function and the widget's accessible name must give the same string.
    QCOMPARE(quorvel::ValueBoxAccessibleName(k), name);
    // A listener must tell every box from the others.
    QStringList names;
    // ReadingOrder holds 15 channel numbers and leaves out 2 and 9, the hidden slots, so after
    // removing duplicates all 15 names must remain.
    for (const int shown : ReadingOrder) {
        names << Name(form.text1(shown));
    }
    names.removeDuplicates();
    QCOMPARE(names.size(), ReadingOrder.size());
}

void AccessibilityTest::pastingTheExample() {
    Form1 form;
    form.text8()->insertPlainText(ThreeLineExample);

    // After decoding, channel 5 is selected, so its button is checked and the chart description
    // names it; the counter and the slider both read as Frame.
    QCOMPARE(Name(form.text1(5)), QString("GPS Data Y"));
    QCOMPARE(Content(form.text1(5)), QString("2.05"));
    QCOMPARE(Content(form.text1(0)), QString("419"));
    QCOMPARE(Name(form.text2()), QString("Frame"));
    QCOMPARE(Content(form.text2()), QString("#1 / 1"));
    QCOMPARE(Name(form.hScroll1()), QString("Frame"));
    QCOMPARE(Accessible(form.hScroll1())->valueInterface()->currentValue().toInt(), 1);
    QCOMPARE(Name(form.text8()), QString("Received beacon text"));
    // The editor holds lines joined by LF, so the expected content turns the sample's CRLF pairs
    // into LF.
    QCOMPARE(Content(form.text8()), QString(ThreeLineExample).replace("\r\n", "\n"));
    QCOMPARE(Name(form.text7()), QString("Status"));
    QCOMPARE(Name(form.command1()), QString("Save screenshot"));
    QCOMPARE(Name(form.option1(5)), QString("GPS Data Y"));
    QVERIFY(Accessible(form.option1(5))->state().checked);
    QCOMPARE(Accessible(form.msChart1())->text(QAccessible::Description),
             QString("Chart of GPS Data Y, sent by JJ2YPM (STARS-Me DAUGHTER): 1 point, "
                     "last value 2.048"));

    // A leading time line gives frame 1 a receive time, which fills text3 and brings in check1;
    // both then need their own names.
    form.text8()->setPlainText("# 2026-12-13T10:22:05Z\r\n" + ThreeLineExample);
    QCOMPARE(Name(form.text3()), QString("Frame received"));
    QCOMPARE(Content(form.text3()), QString("Frame 1 received 2026-12-13T10:22:05Z"));
    QCOMPARE(Name(form.check1()), QString("Against time"));
}

void AccessibilityTest::channelButtonsReadAsRadioButtons() {
    Form1 form;
    form.text8()->setPlainText(ThreeLineExample);
    // Channel 11 is not the selection after the sample text, so its button starts unchecked.
    QAccessibleInterface* button = Accessible(form.option1(11));
    QCOMPARE(button->role(), QAccessible::RadioButton);
    QCOMPARE(button->text(QAccessible::Name), QString("Total Current"));
    QVERIFY(button->state().checkable);
    QVERIFY(!button->state().checked);

    // What a screen reader's "activate" does: the same as a click.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing checks 11 and unchecks 5, the buttons being exclusive, and retitles the chart panel
    // with the unit in brackets.
    QVERIFY(button->state().checked);
    QVERIFY(!Accessible(form.option1(5))->state().checked);
    QCOMPARE(form.frame1()->title(), QString("Total Current [mA] - JJ2YPM (STARS-Me DAUGHTER)"));

    // Unit labels read their unit; an empty one reads nothing, not the panel's title.
    QCOMPARE(Name(form.label2(11)), QString("mA"));
    QVERIFY(Name(form.label2(5)).isEmpty());
}

void AccessibilityTest::chartDescription_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("description");
    // Worked example: the last S2 line's second field is hex 40, i.e. 64, and 64 * 5 / 256 * 50 /
    // 33 * 1000 = 1893.939...; the description keeps those digits where a value box shows two
    // places.
    QTest::newRow("with unit") << "JJ2YPL\r\nS2 80 FF 80 80\r\nS2 80 40 80 80" << 11
                               << "Chart of Total Current, sent by JJ2YPL (STARS-Me MOTHER): "
                                  "2 points, last value 1893.93939393939 mA";
    // Without a callsign line the sender reads as not known; the M6 line's last field, 3, is what
    // channel 16 shows.
    QTest::newRow("no callsign line") << "M6 001 002 3" << 16
                                      << "Chart of Operation Mode, sending unit not known: "
                                         "1 point, last value 3";
    // The sample text has no S2 frames, so selecting channel 10 gives a chart with no points.
    QTest::newRow("kind without frames") << ThreeLineExample << 10
                                         << "Chart of Total Voltage, sent by JJ2YPM "
                                            "(STARS-Me DAUGHTER): no points";
    QTest::newRow("shared caption") << "M2 1A3 0FF" << 1
                                    << "Chart of Satellite Time, second field, sending unit not "
                                       "known: 1 point, last value 255";
}

void AccessibilityTest::chartDescription() {
    QFETCH(QString, text);
    QFETCH(int, k);
    QFETCH(QString, description);
    Form1 form;
    // Before any text no channel is charted and the description is fixed.
    QCOMPARE(Accessible(form.msChart1())->text(QAccessible::Description),
             QString("No channel charted yet"));
    form.text8()->setPlainText(text);
    // click() selects the channel as a user would; the description is read afterwards.
    form.option1(k)->click();
    QCOMPARE(Accessible(form.msChart1())->text(QAccessible::Description), description);
}

void AccessibilityTest::unusedSlotsOutOfReach() {
    Form1 form;
    ShowActive(form);
    form.text8()->setPlainText(ThreeLineExample);
    // 2 and 9 are the slots ReadingOrder leaves out; their buttons and boxes must refuse focus and
    // report invisible.
    for (const int k : {2, 9}) {
        for (QWidget* widget :
             {static_cast<QWidget*>(form.option1(k)), static_cast<QWidget*>(form.text1(k))}) {
            QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
            QVERIFY(Accessible(widget)->state().invisible);
        }
    }
    // Tab round the whole window twice: only the four stops, never a hidden slot.
    form.text8()->setFocus();
    QList<QWidget*> reached;
    // Eight presses go round the four stops twice, so the second lap proves the order wraps from
    // text8 back to the selected button.
    for (int press = 0; press < 8; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    const QList<QWidget*> cycle{form.option1(5), form.hScroll1(), form.command1(), form.text8()};
    QCOMPARE(reached, cycle + cycle);
}

void AccessibilityTest::tabOrder() {
    Form1 form;
    ShowActive(form);
    // Before any text the slider is disabled and no channel is selected: the first button
    // stands for the group.
    form.text8()->setFocus();
    QTest::keyClick(form.text8(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.option1(0));
    // Tab in the editor moves focus instead of typing a tab character.
    QVERIFY(form.text8()->toPlainText().isEmpty());
    // The slider, disabled without frames, is no stop, so button 0 goes straight to command1.
    QTest::keyClick(form.option1(0), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.command1());

    form.text8()->setPlainText(ThreeLineExample);
    form.text8()->setFocus();
    const QList<QWidget*> forward{form.option1(5), form.hScroll1(), form.command1(), form.text8()};
    for (QWidget* expected : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // Backtab walks the same four stops in reverse; the unchanged editor text afterwards proves no
    // Tab went into it.
    const QList<QWidget*> backward{form.command1(), form.hScroll1(), form.option1(5), form.text8()};
    for (QWidget* expected : backward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QCOMPARE(form.text8()->toPlainText(), QString(ThreeLineExample).replace("\r\n", "\n"));

    // Frames with times offer the choice to chart against time, after the slider.
    form.text8()->setPlainText("# 2026-12-13T10:22:05Z\r\nS1 80 40 64 20");
    // The time line enables check1, which becomes a stop between the slider and command1.
    form.hScroll1()->setFocus();
    QTest::keyClick(form.hScroll1(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.check1());
    QTest::keyClick(form.check1(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.command1());
}

void AccessibilityTest::arrowKeysSelectChannels_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");
    // Arrow keys move along ReadingOrder: forward goes to the next entry, back to the previous,
    // e.g. down from 5 is 6 because 4, 5, 6 stand together there.
    QTest::newRow("down") << 5 << int(Qt::Key_Down) << 6;
    QTest::newRow("right") << 5 << int(Qt::Key_Right) << 6;
    QTest::newRow("up") << 5 << int(Qt::Key_Up) << 4;
    QTest::newRow("left") << 5 << int(Qt::Key_Left) << 4;
    // 16 ends the first column of ReadingOrder and 3 starts the next; 15 is its last entry, so
    // down wraps to 0 and up from 0 wraps to 15.
    QTest::newRow("into the next column") << 16 << int(Qt::Key_Down) << 3;
    QTest::newRow("wraps to the first") << 15 << int(Qt::Key_Down) << 0;
    QTest::newRow("wraps to the last") << 0 << int(Qt::Key_Up) << 15;
}

void AccessibilityTest::arrowKeysSelectChannels() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    Form1 form;
    ShowActive(form);
    form.text8()->setPlainText("JJ2YPL\r\nM2 1A3 0FF\r\nS1 80 40 64 20\r\nM6 001 002 3");
    form.option1(from)->click();
    form.option1(from)->setFocus();

    // One key moves both focus and the check, so afterwards only the target is checked, its box
    // turns light yellow, and the panel title and chart description name it.
    QTest::keyClick(form.option1(from), static_cast<Qt::Key>(key));

    QCOMPARE(QApplication::focusWidget(), form.option1(to));
    for (int k = 0; k < ChannelCount; ++k) {
        QCOMPARE(Accessible(form.option1(k))->state().checked, k == to);
    }
    QCOMPARE(form.text1(to)->palette().color(QPalette::Base).rgb(), LightYellow);
    QVERIFY2(form.frame1()->title().startsWith(form.option1(to)->text() + " "),
             qPrintable(form.frame1()->title()));
    QVERIFY(Accessible(form.msChart1())
                ->text(QAccessible::Description)
                .startsWith("Chart of " + form.option1(to)->text()));
    // The selected button is the group's Tab stop from now on.
    form.text8()->setFocus();
    QTest::keyClick(form.text8(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.option1(to));
}

void AccessibilityTest::sliderKeys_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("position");
    // With 12 frames the slider runs 1 to 12; every step key, the Page keys included, moves by
    // one, Home and End jump to the ends, and a step past an end stays put.
    QTest::newRow("right steps forward") << 4 << int(Qt::Key_Right) << 5;
    QTest::newRow("left steps back") << 4 << int(Qt::Key_Left) << 3;
    QTest::newRow("down steps forward") << 4 << int(Qt::Key_Down) << 5;
    QTest::newRow("up steps back") << 4 << int(Qt::Key_Up) << 3;
    QTest::newRow("page down") << 4 << int(Qt::Key_PageDown) << 5;
    QTest::newRow("page up") << 4 << int(Qt::Key_PageUp) << 3;
    QTest::newRow("home") << 4 << int(Qt::Key_Home) << 1;
    QTest::newRow("end") << 4 << int(Qt::Key_End) << 12;
    QTest::newRow("right at the end") << 12 << int(Qt::Key_Right) << 12;
    QTest::newRow("left at the start") << 1 << int(Qt::Key_Left) << 1;
}

void AccessibilityTest::sliderKeys() {
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, position);
    Form1 form;
    ShowActive(form);
    // S1Lines(12) gives twelve S1 frames, so the counter reads #n / 12.
    form.text8()->setPlainText(S1Lines(12));
    form.hScroll1()->setValue(start);
    form.hScroll1()->setFocus();

    QTest::keyClick(form.hScroll1(), static_cast<Qt::Key>(key));

    QCOMPARE(form.hScroll1()->value(), position);
    QCOMPARE(Content(form.text2()), QString("#%1 / 12").arg(position));
    // The accessible value must follow the slider, not only the counter's text.
    QCOMPARE(Accessible(form.hScroll1())->valueInterface()->currentValue().toInt(), position);
}

void AccessibilityTest::sliderFocusIsMarked() {
    Form1 form;
    ShowActive(form);
    form.text8()->setPlainText(ThreeLineExample);
    // The window owns one focus frame; it stays hidden until the slider has focus and hides again
    // when Tab leaves it.
    const auto* mark = form.findChild<QFocusFrame*>();
    QVERIFY(mark);
    QVERIFY(!mark->isVisible());

    form.hScroll1()->setFocus();
    QVERIFY(mark->isVisible());
    QCOMPARE(mark->widget(), form.hScroll1());
    QVERIFY(mark->geometry().contains(form.hScroll1()->geometry()));
    // The mark stays inside the window, clear of the counter on its left.
    QVERIFY(form.clientArea()->rect().contains(mark->geometry()));
    QVERIFY(!mark->geometry().intersects(form.text2()->geometry()));

    QTest::keyClick(form.hScroll1(), Qt::Key_Tab);
    QVERIFY(!mark->isVisible());
}

void AccessibilityTest::changesAreAnnounced() {
    Form1 form;
    ShowActive(form);
    // Only RSSI differs from frame to frame.
    form.text8()->setPlainText(S1Lines(3));
    // Decoding announces the new box value and the counter.
    QVERIFY(Announced(form.text1(5)));
    QVERIFY(Announced(form.text2()));

    // Events are cleared after reaching position 1 so only the key press counts: frame 2 changes
    // box 3, the first field, but not box 4, and the slider raises ValueChanged.
    form.hScroll1()->setValue(1);
    form.hScroll1()->setFocus();
    Events().clear();
    QTest::keyClick(form.hScroll1(), Qt::Key_Right);
    QCOMPARE(form.hScroll1()->value(), 2);
    QVERIFY(Announced(form.text2()));
    QVERIFY(Announced(form.text1(3)));
    QVERIFY(!Announced(form.text1(4)));
    QVERIFY(std::any_of(Events().begin(), Events().end(), [&form](const auto& event) {
        return event.first == form.hScroll1() && event.second == QAccessible::ValueChanged;
    }));

    // An edit that changes frame 2 announces the box that changed.
    Events().clear();
    // Hex 40 becomes 41 in frame 2's second field, which box 4 shows; box 3 is untouched and must
    // stay silent.
    form.text8()->setPlainText(S1Lines(3).replace("S1 02 40", "S1 02 41"));
    QVERIFY(Announced(form.text1(4)));
    QVERIFY(!Announced(form.text1(3)));
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
