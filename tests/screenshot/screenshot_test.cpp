/*
 * Tests the screenshot exporter against a 200×150 client area holding a red marker frame and a
 * blue frame that plays the screenshot button, with a QLineEdit as status line. The tests check
 * the status text, the pixels of the saved BMP, and the arguments that a script named nconvert on
 * PATH records. initTestCase writes that script once and puts its folder first on PATH. init gives
 * each test a fresh temporary folder as working folder, so relative file names and the script's
 * output land there. cleanup deletes the exporter before the widgets it was given and restores
 * PATH, which missingConverterIsReported replaces.
 */
#include "screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace quorvel {
namespace {

// A fixed day keeps names predictable: in the ddMMyyyy form seen in the expected names, it becomes
// "07102018".
const QDate ShotDay(2018, 10, 7);
const QColor Background(212, 208, 200);
const QColor Marker(255, 0, 0);
// The tests read pixels at the rectangle centres: (79, 34) here, and (24, 128) for the button
// frame below.
const QRect MarkerGeometry(60, 20, 40, 30);
const QRect ButtonGeometry(8, 120, 33, 17);

// The frame is a child of parent, so parent owns and deletes it. Auto-fill is needed or the Window
// colour is never painted and the pixel checks would see the background.
QFrame* ColouredFrame(QWidget* parent, QColor colour, QRect geometry) {
    auto* frame = new QFrame(parent);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, colour);
    frame->setPalette(palette);
    frame->setAutoFillBackground(true);
    frame->setGeometry(geometry);
    return frame;
}

/// What the next message box said, read and dismissed while it waits for the user.
struct MessageBoxSeen {
    // Stays false unless the timer found a message box while it was modal.
    bool shown = false;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Polls every 20 ms for a modal QMessageBox, records what it showed and closes it with Ok, so a
// blocking exec inside SaveScreenshot returns. The lambda holds seen by reference, so callers
// declare seen before the returned timer; the timer is then destroyed first and stops polling.
std::unique_ptr<QTimer> DismissMessageBoxes(MessageBoxSeen& seen) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [&seen] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = {true, box->text(), box->windowTitle(), box->icon()};
            box->done(QMessageBox::Ok);
        }
    });
    timer->start(20);
    return timer;
}

} // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fileName_data();
    void fileName();
    void savesBitmapAndStartsConverter();
    void secondShotOfTheDayKeepsTheFirst();
    void convertedShotKeepsItsName_data();
    void convertedShotKeepsItsName();
    void unwritableFileIsReported_data();
    void unwritableFileIsReported();
    void missingConverterIsReported();
    void shellCharactersStayInOneArgument();
    void pictureToMissingFolderIsRefused();

private:
    QString converterArguments() const { return shots_->filePath(QStringLiteral("nconvert.args")); }
    QStringList recordedArguments() const;

    // Lives for the whole run and holds the nconvert script.
    QTemporaryDir bin_;
    // PATH as it was before the script folder was prepended.
    QByteArray searchPath_;
    // Recreated by each init, so every test starts with an empty working folder.
    std::unique_ptr<QTemporaryDir> shots_;
    std::unique_ptr<QWidget> clientArea_;
    // Owned by clientArea_ as its child; only valid between init and cleanup.
    QWidget* button_ = nullptr;
    std::unique_ptr<QLineEdit> status_;
    std::unique_ptr<ScreenshotExporter> exporter_;
};

void ScreenshotTest::initTestCase() {
#ifdef Q_OS_WIN
    QSKIP("the stand-in converter is a shell script");
#endif
    // A stand-in converter that records its arguments, one a line, once it has them all, in
    // its working folder: each test's own, so a late converter of another test goes unseen.
    QFile script(bin_.filePath(QStringLiteral("nconvert")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes a temporary file and then renames it, so nconvert.args only appears once
    // complete; the polling checks never read half a list.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > nconvert.args.tmp && mv nconvert.args.tmp "
                 "nconvert.args\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    searchPath_ = qgetenv("PATH");
    // Prepending makes this script win over any other nconvert on the search path.
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + searchPath_);
}

void ScreenshotTest::init() {
    shots_ = std::make_unique<QTemporaryDir>();
    // Relative names, such as shots saved with an empty image path and the script's output,
    // resolve against this folder.
    QVERIFY(QDir::setCurrent(shots_->path()));

    clientArea_ = std::make_unique<QWidget>();
    QPalette palette = clientArea_->palette();
    palette.setColor(QPalette::Window, Background);
    clientArea_->setPalette(palette);
    clientArea_->resize(200, 150);
    ColouredFrame(clientArea_.get(), Marker, MarkerGeometry);
    button_ = ColouredFrame(clientArea_.get(), Qt::blue, ButtonGeometry);
    status_ = std::make_unique<QLineEdit>();
    exporter_ = std::make_unique<ScreenshotExporter>(clientArea_.get(), button_, status_.get());
    clientArea_->show();
}

void ScreenshotTest::cleanup() {
    // The exporter holds pointers to the client area, button and status line, so it goes first.
    exporter_.reset();
    clientArea_.reset();
    status_.reset();
    // Puts back the script folder plus the saved PATH, because a test may have replaced PATH.
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + searchPath_);
}

QStringList ScreenshotTest::recordedArguments() const {
    QFile file(converterArguments());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // printf ends every argument with a newline, so split leaves one empty string at the end:
    // "a\nb\n" gives a, b, "". An empty file gives [""], which becomes empty.
    lines.removeLast();
    return lines;
}

void ScreenshotTest::fileName_data() {
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected");
    // No separator is added between folder and name, as the third row shows: "/home/ham/shots"
    // gives "/home/ham/shotsstars_me_07102018.bmp".
    QTest::newRow("folder") << "C:\\TLM\\" << ShotDay << "C:\\TLM\\stars_me_07102018.bmp";
    QTest::newRow("current folder") << "" << QDate(2026, 1, 31) << "stars_me_31012026.bmp";
    QTest::newRow("no closing separator")
        << "/home/ham/shots" << ShotDay << "/home/ham/shotsstars_me_07102018.bmp";
}

void ScreenshotTest::fileName() {
    QFETCH(QString, imagePath);
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    QCOMPARE(ScreenshotFileName(imagePath, date), expected);
}

void ScreenshotTest::savesBitmapAndStartsConverter() {
    const QString imagePath = shots_->path() + QLatin1Char('/');
    const QString expected = QDir::toNativeSeparators(imagePath + "stars_me_07102018.bmp");
    // The saved bitmap takes the client area's size, so it is checked against 240×160 below.
    clientArea_->resize(240, 160);
    exporter_->fitPicture(clientArea_->size());

    exporter_->SaveScreenshot(imagePath, ShotDay);

    QCOMPARE(status_->text(), expected + " saved");
    QVERIFY(button_->isVisible());
    const QImage saved(expected, "BMP");
    QCOMPARE(saved.size(), QSize(240, 160));
    QCOMPARE(saved.pixelColor(MarkerGeometry.center()), Marker);
    // The button's area shows the background, so the button is hidden while the picture is taken,
    // yet visible again afterwards.
    QCOMPARE(saved.pixelColor(ButtonGeometry.center()), Background);
    // The converter runs without being waited for; QTRY_VERIFY polls until its argument file
    // appears.
    QTRY_VERIFY(QFile::exists(converterArguments()));
    QCOMPARE(recordedArguments(),
             QStringList({"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256",
                          "-crop", "2", "95", "660", "428", "-quiet", "-D", expected}));
}

// Each save on the same day takes the next free name: no suffix, then _2, then _3. All three files
// must stay readable.
void ScreenshotTest::secondShotOfTheDayKeepsTheFirst() {
    exporter_->SaveScreenshot(QString(), ShotDay);
    QCOMPARE(status_->text(), "stars_me_07102018.bmp saved");
    exporter_->SaveScreenshot(QString(), ShotDay);
    QCOMPARE(status_->text(), "stars_me_07102018_2.bmp saved");
    exporter_->SaveScreenshot(QString(), ShotDay);
    QCOMPARE(status_->text(), "stars_me_07102018_3.bmp saved");
    for (const char* name :
         {"stars_me_07102018.bmp", "stars_me_07102018_2.bmp", "stars_me_07102018_3.bmp"}) {
        QVERIFY2(!QImage(name, "BMP").isNull(), name);
    }
}

void ScreenshotTest::convertedShotKeepsItsName_data() {
    // The converter removes the BMP once it has made the PNG: either file takes the name.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing yet") << QStringList{} << "stars_me_07102018.bmp";
    // A PNG of the same name counts as taken, so the next bitmap gets _2.
    QTest::newRow("converted shot")
        << QStringList{"stars_me_07102018.png"} << "stars_me_07102018_2.bmp";
    QTest::newRow("second shot converted")
        << QStringList{"stars_me_07102018.png", "stars_me_07102018_2.png"}
        << "stars_me_07102018_3.bmp";
    QTest::newRow("bitmap and picture")
        << QStringList{"stars_me_07102018.bmp", "stars_me_07102018.png"}
        << "stars_me_07102018_2.bmp";
}

void ScreenshotTest::convertedShotKeepsItsName() {
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    for (const QString& name : existing) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // An empty image path makes the name relative to this test's working folder.
    QCOMPARE(FreeScreenshotFileName(QString(), ShotDay), expected);
}

void ScreenshotTest::unwritableFileIsReported_data() {
    QTest::addColumn<QString>("folder");
    // Two ways a save can fail: the folder does not exist, or a path part is a regular file. The
    // file is created in every row.
    QTest::newRow("missing folder") << "missing/";
    QTest::newRow("folder is a file") << "plain-file/";
}

void ScreenshotTest::unwritableFileIsReported() {
    QFETCH(QString, folder);
    QFile plainFile(shots_->filePath(QStringLiteral("plain-file")));
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    const QString imagePath = shots_->filePath(folder);
    MessageBoxSeen seen;
    // Any message box would be closed rather than block; the test then asserts that none appeared.
    const auto dismiss = DismissMessageBoxes(seen);

    exporter_->SaveScreenshot(imagePath, ShotDay);

    const QString status = status_->text();
    QVERIFY2(status.startsWith("Could not save " +
                               QDir::toNativeSeparators(imagePath + "stars_me_07102018.bmp") +
                               ": "),
             qPrintable(status));
    QVERIFY2(!status.contains("saved"), qPrintable(status));
    QVERIFY(button_->isVisible());
    // Gives a converter time to write its argument file, so its absence shows the converter was
    // never started.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(converterArguments()));
    QVERIFY(!seen.shown);
}

void ScreenshotTest::missingConverterIsReported() {
    QTemporaryDir emptyFolder;
    // PATH now holds only an empty folder, so nconvert cannot be found.
    qputenv("PATH", QFile::encodeName(emptyFolder.path()));
    MessageBoxSeen seen;
    const auto dismiss = DismissMessageBoxes(seen);

    exporter_->SaveScreenshot(QString(), ShotDay);

    QVERIFY(seen.shown);
    QCOMPARE(seen.text, "nconvert.exe not found");
    QCOMPARE(seen.title, "Error");
    QCOMPARE(seen.icon, QMessageBox::Information);
    // The bitmap is still saved and reported even though conversion fails.
    QCOMPARE(status_->text(), "stars_me_07102018.bmp saved");
    QCOMPARE(QImage("stars_me_07102018.bmp", "BMP").size(), clientArea_->size());
}

void ScreenshotTest::shellCharactersStayInOneArgument() {
    // The folder name holds quotes, command substitution, backticks and separators. If any shell
    // read it, a file named PWNED would appear or the argument would split.
    const QString folder = R"(it's "a" $(touch PWNED) `touch PWNED`; touch PWNED & | <x> )";
    QVERIFY(QDir(shots_->path()).mkdir(folder));
    const QString imagePath = folder + QLatin1Char('/');

    exporter_->SaveScreenshot(imagePath, ShotDay);

    QTRY_VERIFY(QFile::exists(converterArguments()));
    const QString fileName = QDir::toNativeSeparators(imagePath + "stars_me_07102018.bmp");
    QCOMPARE(recordedArguments().last(), fileName);
    // Same count as ConverterArguments gives, so the path arrived as one argument.
    QCOMPARE(recordedArguments().size(), ConverterArguments(fileName).size());
    QVERIFY(QFile::exists(fileName));
    QVERIFY(!QFile::exists("PWNED"));
}

void ScreenshotTest::pictureToMissingFolderIsRefused() {
    const QString missingFolder = shots_->filePath(QStringLiteral("no-such-folder/panels.png"));
    // A non-empty return marks the refusal, and no file may be created.
    QVERIFY(!SavePicture(clientArea_.get(), button_, missingFolder).isEmpty());
    QVERIFY(!QFile::exists(missingFolder));
}

} // namespace quorvel

QTEST_MAIN(quorvel::ScreenshotTest)
#include "screenshot_test.moc"
