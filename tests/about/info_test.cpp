/*
 * Qt Test checks of the Info window. They cover its title, fixed size and white background, and
 * the place, font and colour of each label. They also check that every text fits its label, that
 * the disclaimer is the licence file's paragraph, and the satellite picture. The last test checks
 * that ShowInfo opens a single window that does not block its owner. Every test builds its own
 * Info except the last, which goes through ShowInfo with an owner widget and checks that repeated
 * calls give back the same window.
 */
#include "info.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

namespace quorvel {

class InfoTest : public QObject {
    Q_OBJECT

private slots:
    void window();
    void label_data();
    void label();
    void textsFitTheirLabels();
    void disclaimerIsTheLicencesParagraph();
    void picture();
    void opensOnceWithoutBlockingItsOwner();
};

void InfoTest::window() {
    Info info;
    QCOMPARE(info.windowTitle(), "Info");
    QCOMPARE(info.size(), QSize(651, 300));
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(info.minimumSize(), info.maximumSize());
    QCOMPARE(info.palette().color(QPalette::Window), QColor(Qt::white));
    const auto* version = info.findChild<QLabel*>("Label2");
    QVERIFY(version != nullptr);
    QCOMPARE(version->text(), "Version 0.1    (06 Oct 2018)");
    // The version label sits inside a frame, so its geometry is relative to that frame, not to the
    // window.
    QCOMPARE(version->parentWidget()->objectName(), "Frame1");
    QCOMPARE(version->parentWidget()->geometry(), QRect(8, 80, 209, 41));
    QCOMPARE(version->geometry(), QRect(8, 16, 193, 17));
    QVERIFY(version->alignment() & Qt::AlignHCenter);
}

// Each row is tagged with a label's object name, which label() uses to find that label; a row
// whose text is null skips the text comparison.
void InfoTest::label_data() {
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<QColor>("colour");
    // Sizes in pixels at 96 dots per inch: 13.5 points are 18 pixels, 8.25 points 11.
    const QString sans = "MS Sans Serif";
    const QColor black(0, 0, 0);
    const QColor blue(0, 0, 255);
    QTest::newRow("Label1") << QRect(8, 8, 329, 25) << "Quorvel" << sans << 18 << true << false
                            << QColor(0, 64, 0);
    QTest::newRow("Label3") << QRect(8, 40, 217, 17)
                            << "\u00A9 2018\u20132026 QZ7VX and contributors" << sans << 11 << false
                            << false << black;
    QTest::newRow("Label8") << QRect(8, 56, 49, 17) << "QZ7VX" << sans << 11 << true << false
                            << black;
    QTest::newRow("Label6") << QRect(8, 128, 57, 17) << "Homepage:" << sans << 11 << false << false
                            << black;
    QTest::newRow("Label4") << QRect(72, 128, 121, 17) << "quorvel.example.org" << sans << 11
                            << false << true << blue;
    QTest::newRow("Label7") << QRect(8, 152, 41, 17) << "e-mail:" << sans << 11 << false << false
                            << black;
    QTest::newRow("Label5") << QRect(72, 152, 121, 17) << "qz7vx@example.org" << sans << 11 << false
                            << true << blue;
    // Six lines of the disclaimer need the height down to the window's bottom edge.
    QTest::newRow("Label11") << QRect(8, 216, 633, 84) << QString() << "Arial" << 11 << false
                             << false << QColor(128, 128, 128);
}

void InfoTest::label() {
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    QFETCH(QColor, colour);
    Info info;
    // The row's tag is the object name, so each row checks its own label.
    const auto* label = info.findChild<QLabel*>(QTest::currentDataTag());
    QVERIFY(label != nullptr);
    // The window itself must be the parent, so the expected geometry is in window coordinates.
    QCOMPARE(label->parentWidget(), &info);
    QCOMPARE(label->geometry(), geometry);
    // Only the disclaimer row has a null text; that label's text is compared with the licence in
    // its own test.
    if (!text.isNull()) {
        QCOMPARE(label->text(), text);
    }
    QCOMPARE(label->font().family(), family);
    QCOMPARE(label->font().pixelSize(), pixels);
    QCOMPARE(label->font().bold(), bold);
    QCOMPARE(label->font().underline(), underline);
    QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    // The homepage and e-mail labels must not open anything when clicked.
    QVERIFY(label->openExternalLinks() == false);
}

void InfoTest::textsFitTheirLabels() {
    Info info;
    for (const QLabel* label : info.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            continue; // the picture
        }
        // With a height of 1000 there is room for any number of lines, so only the label's width
        // limits the wrapping, and the height found is the height the text really needs.
        const QRect needed =
            QFontMetrics(label->font())
                .boundingRect(QRect(0, 0, label->width(), 1000),
                              int(label->alignment()) | Qt::TextWordWrap, label->text());
        // The object name shows which label failed.
        QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
                 qPrintable(label->objectName()));
    }
}

void InfoTest::disclaimerIsTheLicencesParagraph() {
    QFile licence(QUORVEL_LICENCE_FILE);
    QVERIFY(licence.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(licence.readAll());
    const qsizetype start = text.indexOf("THE SOFTWARE IS PROVIDED");
    QVERIFY(start >= 0);
    // The slice runs from the paragraph's first words to the end of the file; simplified folds the
    // file's line breaks and runs of spaces into single spaces, which is how the label holds the
    // paragraph.
    const QString paragraph = text.mid(start).simplified();

    Info info;
    const auto* label = info.findChild<QLabel*>("Label11");
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), paragraph);
    QVERIFY(label->wordWrap());
}

void InfoTest::picture() {
    const QImage picture = SatellitePicture();
    QCOMPARE(picture.size(), QSize(300, 207));
    QVERIFY(picture.allGray());
    Info info;
    const auto* image = info.findChild<QLabel*>("Image1");
    QVERIFY(image != nullptr);
    QCOMPARE(image->geometry(), QRect(344, 0, 300, 207));
    // Both sides are converted to 8-bit grey, so the result does not depend on the format the
    // pixmap stores.
    QCOMPARE(image->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8), picture);
}

void InfoTest::opensOnceWithoutBlockingItsOwner() {
    QWidget owner;
    owner.show();

    Info* first = ShowInfo(&owner);
    QVERIFY(first->isVisible());
    QVERIFY(!first->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(owner.isEnabled());

    // A second call, and a call after close, give back the same window. Closing only hides it, so
    // the pointer stays valid and the window shows again.
    QCOMPARE(ShowInfo(&owner), first);
    first->close();
    QCOMPARE(ShowInfo(&owner), first);
    QVERIFY(first->isVisible());
    // However often it is asked for, there is only one Info among the owner's children.
    QCOMPARE(owner.findChildren<Info*>().size(), 1);
    const QRect screen = owner.screen()->availableGeometry();
    // Centred up to the window frame, which the window system adds.
    QVERIFY((first->geometry().center() - screen.center()).manhattanLength() <= 8);
}

} // namespace quorvel

QTEST_MAIN(quorvel::InfoTest)
#include "info_test.moc"
