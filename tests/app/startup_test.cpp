#include "form1.h"
#include "info.h"
#include "listen_window.h"
#include "screenshot.h"
#include "startup.h"
#include "window_test_logs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace quorvel {
namespace {

using namespace quorvel::test;

/// The caption as the menu shows it: the ampersand only marks the underlined letter.
QString ShownCaption(const QAction* action) {
    return action->text().remove('&');
}

QAction* Action(const Form1& form, const char* name) {
    return form.findChild<QAction*>(name);
}

/// Answers every message box that comes up with the named button, keeping what it said.
class MessageBoxAnswer : public QObject {
public:
    explicit MessageBoxAnswer(QString button) : button_(std::move(button)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            texts_ << box->text();
            for (QAbstractButton* candidate : box->buttons()) {
                if (candidate->text().remove('&') == button_) {
                    candidate->click();
                    return;
                }
            }
            box->reject();
        });
        timer_.start(20);
    }
    QStringList texts() const { return texts_; }

private:
    QString button_;
    QStringList texts_;
    QTimer timer_;
};

/// Drags the file over the widget and drops it there, as a file manager does.
void DropFile(QWidget* receiver, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    data.setText(path);
    const QPointF pos(10, 10);
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

class StartUpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void screenshotButton_data();
    void screenshotButton();
    void screenshotGoesToTheConfiguredFolder();
    void clientAreaIsFixed();
    void menuBar();
    void fileMenu();
    void menusOpenWithAlt();
    void exitEndsTheProgram();
    void infoOpensOnce();
    void listenOpensBesideTheWindow();
    void receivedLinesAreDecoded();
    void dropLoadsFile_data();
    void dropLoadsFile();
    void dropIntoFilledBoxAsks_data();
    void dropIntoFilledBoxAsks();
    void recordingOpensLikeALog();
    void invalidUtf8IsNoticed();
    void pictureOfPanels();

private:
    QString writeSettings(const QByteArray& text) const;
    /// Starts the window up as the program does when it has no settings file.
    void startUp(Form1& form) const { StartUp(form, folder_.filePath("missing.ini")); }

    QTemporaryDir folder_;
};

void StartUpTest::initTestCase() {
#ifndef Q_OS_WIN
    // A converter that does nothing keeps message boxes out of the way.
    QFile converter(folder_.filePath("nconvert"));
    QVERIFY(converter.open(QIODevice::WriteOnly));
    converter.write("#!/bin/sh\n");
    converter.close();
    QVERIFY(converter.setPermissions(converter.permissions() | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(folder_.path()) + ':' + qgetenv("PATH"));
#endif
    // No sound server: the machine has no audio input. The Listen window's settings stay in
    // the test's folder.
    qputenv("PULSE_SERVER", QFile::encodeName(folder_.filePath("no-sound-server")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_.path()));
}

QString StartUpTest::writeSettings(const QByteArray& text) const {
    const QString path = folder_.filePath("conf.ini");
    WriteFile(path, text);
    return path;
}

void StartUpTest::screenshotButton_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("visible");
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("yes") << QByteArray("# shots\r\nScreenshot = yes\r\n") << true;
    QTest::newRow("no") << QByteArray("SCREENSHOT=NO\r\n") << false;
}

void StartUpTest::screenshotButton() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, visible);
    const QString path =
        settings.isNull() ? folder_.filePath("missing.ini") : writeSettings(settings);
    Form1 form;
    StartUp(form, path);
    form.show();
    QCOMPARE(form.command1()->isVisible(), visible);
}

void StartUpTest::screenshotGoesToTheConfiguredFolder() {
#ifdef Q_OS_WIN
    QSKIP("the stand-in converter is a shell script");
#endif
    QTemporaryDir shots;
    const QString imagePath = shots.path() + '/';
    Form1 form;
    StartUp(form, writeSettings("IMAGE_PATH=" + imagePath.toUtf8()));
    form.show();

    form.command1()->click();

    const QString fileName =
        imagePath + "stars_me_" + QDate::currentDate().toString("ddMMyyyy") + ".bmp";
    QCOMPARE(form.text7()->text(), fileName + " saved");
    QCOMPARE(QImage(fileName, "BMP").size(), form.clientArea()->size());
}

void StartUpTest::clientAreaIsFixed() {
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QString("Quorvel (QZ7VX)"));
    QCOMPARE(form.clientArea()->size(), QSize(665, 545));
    QCOMPARE(form.clientArea()->y(), form.menuBar()->height());
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
}

void StartUpTest::menuBar() {
    Form1 form;
    startUp(form);
    QAction* exit = Action(form, "MenuFileExit");
    QAction* info = Action(form, "MnuInfo");
    QVERIFY(exit && info);
    const QList<QAction*> top = form.menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(ShownCaption(top[0]), QString("File"));
    QCOMPARE(top[0]->menu()->objectName(), QString("MnuFile"));
    QCOMPARE(top[0]->menu()->actions().last(), exit);
    QCOMPARE(ShownCaption(exit), QString("Exit"));
    QCOMPARE(exit->objectName(), QString("MenuFileExit"));
    QCOMPARE(top[1], info);
    QCOMPARE(ShownCaption(info), QString("Info"));
    QCOMPARE(info->objectName(), QString("MnuInfo"));
    QVERIFY(!info->menu());
}

void StartUpTest::fileMenu() {
    Form1 form;
    startUp(form);
    const auto* file = form.findChild<QMenu*>("MnuFile");
    QVERIFY(file);
    QStringList texts;
    for (const QAction* action : file->actions()) {
        texts << (action->isSeparator() ? QString("-") : action->text().remove(QLatin1Char('&')));
    }
    QCOMPARE(texts, (QStringList{"Open…", "Listen…", "Export CSV…", "Save Picture…", "-", "Exit"}));
    const auto* open = form.findChild<QAction*>("MenuFileOpen");
    QVERIFY(open);
    QCOMPARE(open->shortcut(), QKeySequence(QKeySequence::Open));
    const auto* listen = form.findChild<QAction*>("MenuFileListen");
    QVERIFY(listen);
    QCOMPARE(listen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
}

void StartUpTest::menusOpenWithAlt() {
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QList<QAction*> top = form.menuBar()->actions();
    QCOMPARE(QKeySequence::mnemonic(top[0]->text()), QKeySequence(Qt::ALT | Qt::Key_F));
    QCOMPARE(QKeySequence::mnemonic(Action(form, "MenuFileExit")->text()),
             QKeySequence(Qt::ALT | Qt::Key_X));
    QCOMPARE(QKeySequence::mnemonic(Action(form, "MnuInfo")->text()),
             QKeySequence(Qt::ALT | Qt::Key_I));

    QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
    QMenu* file = top[0]->menu();
    QTRY_VERIFY(file->isVisible());
    QCOMPARE(file->activeAction(), file->actions().first());
    // every item of the menu can be reached by its own letter
    QSet<QKeySequence> letters;
    for (const QAction* action : file->actions()) {
        if (!action->isSeparator()) {
            letters.insert(QKeySequence::mnemonic(action->text()));
        }
    }
    QVERIFY(!letters.contains(QKeySequence()));
    QCOMPARE(letters.size(), file->actions().size() - 1);
    QTest::keyClick(file, Qt::Key_Escape);
    QTRY_VERIFY(!file->isVisible());
}

void StartUpTest::exitEndsTheProgram() {
    Form1 form;
    startUp(form);
    form.show();
    QTimer::singleShot(0, Action(form, "MenuFileExit"), &QAction::trigger);
    QTimer fallback; // ends the loop only if "Exit" did nothing
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(5000);
    QCOMPARE(QApplication::exec(), 0);
}

void StartUpTest::infoOpensOnce() {
    Form1 form;
    startUp(form);
    form.show();
    Action(form, "MnuInfo")->trigger();
    Action(form, "MnuInfo")->trigger();
    const QList<Info*> infos = form.findChildren<Info*>();
    QCOMPARE(infos.size(), 1);
    QVERIFY(infos.front()->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void StartUpTest::listenOpensBesideTheWindow() {
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize size = form.size();
    Action(form, "MenuFileListen")->trigger();
    Action(form, "MenuFileListen")->trigger();
    const QList<ListenWindow*> windows = form.findChildren<ListenWindow*>();
    QCOMPARE(windows.size(), 1);
    ListenWindow* listen = windows.front();
    QVERIFY(listen->isVisible());
    QVERIFY(listen->isWindow());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(form.size(), size);
    QCOMPARE(form.clientArea()->size(), QSize(665, 545));
    // Without a sound server Qt Multimedia reports no input.
    QVERIFY2(listen->message()->text().startsWith("No audio input was found"),
             qPrintable(listen->message()->text()));
    QVERIFY(!listen->startButton()->isEnabled());
}

void StartUpTest::receivedLinesAreDecoded() {
    Form1 form;
    startUp(form);
    form.show();
    Action(form, "MenuFileListen")->trigger();
    ListenWindow* listen = form.findChild<ListenWindow*>();
    QVERIFY(listen);
    for (const char* line : {"JJ2YPM", "M2 1A3 0FF", "S1 80 40 64 20"}) {
        emit listen->lineReceived(QString::fromLatin1(line));
    }
    QCOMPARE(form.text8()->toPlainText(), QString("JJ2YPM\nM2 1A3 0FF\nS1 80 40 64 20\n"));
    QCOMPARE(form.text2()->text(), QString("#1 / 1"));
    QCOMPARE(form.text1(0)->text(), QString("419"));
    QCOMPARE(form.text1(5)->text(), QString("2.05"));
    QCOMPARE(form.frame1()->title(), QString("GPS Data Y - JJ2YPM (STARS-Me DAUGHTER)"));
    // One line, one undo step.
    form.text8()->undo();
    QCOMPARE(form.text8()->toPlainText(), QString("JJ2YPM\nM2 1A3 0FF\n"));
}

void StartUpTest::dropLoadsFile_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("on the window") << "window";
    QTest::newRow("on the input box") << "input box";
}

void StartUpTest::dropLoadsFile() {
    QFETCH(QString, target);
    const QString path = folder_.filePath("dropped.txt");
    QVERIFY(WriteFile(path, SampleBytes("daughter-pass.txt")));
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QWidget* receiver =
        target == "input box" ? form.text8()->viewport() : static_cast<QWidget*>(&form);
    DropFile(receiver, path);

    QCOMPARE(Stored(form.telemetry()), DecodedSample("daughter-pass.txt"));
    QVERIFY(!form.text8()->toPlainText().contains(path));
}

void StartUpTest::dropIntoFilledBoxAsks_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::newRow("replace") << "Replace"
                             << "S1 85 41 63 22\n";
    QTest::newRow("append") << "Append"
                            << "S1 80 40 64 20\nS1 85 41 63 22\n";
    QTest::newRow("cancel") << "Cancel"
                            << "S1 80 40 64 20";
}

void StartUpTest::dropIntoFilledBoxAsks() {
    QFETCH(QString, button);
    QFETCH(QString, expected);
    const QString path = folder_.filePath("dropped.txt");
    QVERIFY(WriteFile(path, "S1 85 41 63 22\r\n"));
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Type(form.text8(), "S1 80 40 64 20");

    const MessageBoxAnswer answer(button);
    DropFile(&form, path);

    QCOMPARE(answer.texts().size(), 1);
    QVERIFY2(answer.texts().first().contains(QDir::toNativeSeparators(path)),
             qPrintable(answer.texts().first()));
    QCOMPARE(form.text8()->toPlainText(), expected);
    if (button != "Cancel") {
        form.text8()->undo();
        QCOMPARE(form.text8()->toPlainText(), QString("S1 80 40 64 20"));
    }
}

void StartUpTest::recordingOpensLikeALog() {
    const QString recovered = QString::fromUtf8(SampleBytes("daughter-pass-audio.txt")).trimmed();
    QVERIFY(!recovered.isEmpty());
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Type(form.text8(), "QZ7VX copy");

    // A recording goes the way of a log: decoded off the window's thread under a progress
    // dialog, then placed where the user says, as one undo step.
    const MessageBoxAnswer answer("Append");
    DropFile(&form, QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass-audio.ogg");
    const auto* progress = form.findChild<QProgressDialog*>("RecordingProgress");
    QVERIFY(progress != nullptr);
    QCOMPARE(progress->windowModality(), Qt::WindowModal);
    QTRY_COMPARE_WITH_TIMEOUT(form.text8()->toPlainText(), "QZ7VX copy\n" + recovered, 60000);

    QCOMPARE(answer.texts().size(), 1);
    QCOMPARE(form.telemetry().header, SatelliteHeader::Daughter);
    QVERIFY(form.telemetry().table(FrameType::S1).count() > 0);
    // The newest frame, "S1 85 41 63 22": the box held none before.
    QCOMPARE(form.text1(5)->text(), QString("2.03"));
    QVERIFY2(form.text7()->text().endsWith(
                 QString("%1 beacon lines recovered").arg(recovered.count('\n') + 1)),
             qPrintable(form.text7()->text()));
    QTRY_VERIFY(form.findChild<QProgressDialog*>("RecordingProgress") == nullptr);

    form.text8()->undo();
    QCOMPARE(form.text8()->toPlainText(), QString("QZ7VX copy"));
}

void StartUpTest::invalidUtf8IsNoticed() {
    // A Latin-1 log: the status line says what the command-line decoder says on standard error.
    const QString path = folder_.filePath("latin.txt");
    QVERIFY(WriteFile(path, QByteArray("JJ2YPM\r\nS1 80 40 64 20 \xE9t\xE9\r\n")));
    Form1 form;
    startUp(form);
    DropFile(&form, path);
    QCOMPARE(form.text7()->text(), QString("latin.txt: 2 invalid UTF-8 sequences read as U+FFFD, "
                                           "the first at line 2, column 16"));
    QCOMPARE(form.telemetry().table(FrameType::S1).count(), 1);
}

void StartUpTest::pictureOfPanels() {
    Form1 form;
    startUp(form);
    form.text8()->setPlainText(QString::fromUtf8(SampleBytes("daughter-pass.txt")));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString path = folder_.filePath("panels.png");
    QCOMPARE(SavePicture(form.clientArea(), form.frame1(), path), QString());

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(660, 428));
    // The panels sit where the window shows them; below the chart panel only the window's face
    // shows, not the cut-off tops of the bottom row.
    const int below = form.frame1()->geometry().bottom() + 1 - ConverterCrop.top();
    const QImage window =
        form.clientArea()->grab(ConverterCrop).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.copy(0, 0, 660, below), window.copy(0, 0, 660, below));
    const QColor face = form.clientArea()->palette().color(form.clientArea()->backgroundRole());
    const auto inside = [](const QWidget* control) {
        return control->geometry().topLeft() + QPoint(5, 5) - ConverterCrop.topLeft();
    };
    QVERIFY(window.pixelColor(inside(form.command1())) != face);
    for (const QWidget* control :
         {static_cast<QWidget*>(form.command1()), static_cast<QWidget*>(form.text2()),
          static_cast<QWidget*>(form.hScroll1())}) {
        QCOMPARE(picture.pixelColor(inside(control)), face);
    }
    QVERIFY(form.command1()->isVisible());
}

} // namespace quorvel

QTEST_MAIN(quorvel::StartUpTest)
#include "startup_test.moc"
