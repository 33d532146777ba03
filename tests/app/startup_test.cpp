/*
 * End-to-end Qt Test checks of the main window as StartUp prepares it. They cover the settings and
 * the screenshot button, the menus and their keys, and the Info and Listen windows. They check
 * that received lines go to the journal and then the input box, saving, and the questions about
 * unsaved lines. They also check dropping logs and recordings, inputs that must be refused or kept
 * in part, invalid UTF-8, and the saved picture of the panels. Dialogs that run their own event
 * loop are answered by helper objects whose timers fire inside that loop, so each helper must
 * exist before the action that opens its dialog. initTestCase points the program's folders and
 * search path at a temporary folder once; init gives each test a fresh data folder for the
 * journal.
 */
#include "form1.h"
#include "hostile_inputs.h"
#include "info.h"
#include "listen_window.h"
#include "log_lines.h"
#include "screenshot.h"
#include "settings_file.h"
#include "startup.h"
#include "window_placement.h"
#include "window_test_logs.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace quorvel {
namespace {

using namespace quorvel::test;

/// The caption as the menu shows it: the ampersand only marks the underlined letter.
QString ShownCaption(const QAction* action) {
    // text() returns a copy, so removing the ampersand leaves the action's caption as it is.
    return action->text().remove('&');
}

// findChild searches all descendants and returns null when no action has that name.
QAction* Action(const Form1& form, const char* name) {
    return form.findChild<QAction*>(name);
}

/// Answers the message boxes that come up, the first with the first named button, the second
/// with the second and so on (the last name answers any further ones), keeping what they said;
/// each after `wait` milliseconds, as a user who reads it first. Notes whether a progress dialog
/// showed while a box was up.
class MessageBoxAnswer : public QObject {
public:
    // The timer keeps firing inside a message box's own event loop, so polling every 20 ms finds
    // each box while it blocks the code under test.
    explicit MessageBoxAnswer(QStringList buttons, int wait = 0) : buttons_(std::move(buttons)) {
        connect(&timer_, &QTimer::timeout, this, [this, wait] {
            // The box on show, even where another dialog has come up over it.
            const QList<QWidget*> widgets = QApplication::allWidgets();
            // An active modal message box comes first; otherwise the loop keeps the first visible
            // message box it meets among all widgets.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            for (QWidget* widget : widgets) {
                box = box != nullptr || !widget->isVisible() ? box
                                                             : qobject_cast<QMessageBox*>(widget);
            }
            if (box == nullptr) {
                return;
            }
            // Once a progress dialog has been seen together with a box, the flag stays set.
            progressShown_ =
                progressShown_ ||
                std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) {
                    return widget->isVisible() && qobject_cast<const QProgressDialog*>(widget);
                });
            // A new box restarts the clock, so `wait` counts from when each box came up.
            if (box != shown_) {
                shown_ = box;
                upSince_.start();
            }
            if (upSince_.elapsed() < wait) {
                return;
            }
            // One answer per box already answered, and the last name repeats: with {"Replace",
            // "Save"}, the third box also gets "Save".
            const QString wanted = buttons_.at(std::min(texts_.size(), buttons_.size() - 1));
            // The text is recorded before the click, so it is kept even when the click closes the
            // box.
            texts_ << box->text();
            for (QAbstractButton* candidate : box->buttons()) {
                // Button captions are compared without their mnemonic ampersand.
                if (candidate->text().remove('&') == wanted) {
                    candidate->click();
                    return;
                }
            }
            // With no button of the wanted name (a warning with only OK, for "Cancel"), the box is
            // rejected, so the test does not hang on it.
            box->reject();
        });
        timer_.start(20);
    }
    explicit MessageBoxAnswer(const QString& button, int wait = 0)
        : MessageBoxAnswer(QStringList{button}, wait) {}
    QStringList texts() const { return texts_; }
    bool progressShown() const { return progressShown_; }

private:
    QStringList buttons_;
    QStringList texts_;
    QTimer timer_;
    const QMessageBox* shown_ = nullptr;
    QElapsedTimer upSince_;
    bool progressShown_ = false;
};

/// Answers the question when a recording started, as a user would, once it comes: with
/// `answer` typed over the suggestion, or Cancel when there is none.
class StartTimeAnswer : public QObject {
public:
    // Answers every input dialog that comes up while the object lives, recording its question and
    // the suggested text before replacing that text.
    explicit StartTimeAnswer(std::optional<QString> answer) : answer_(std::move(answer)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            questions_ << dialog->labelText();
            suggestions_ << dialog->textValue();
            if (answer_) {
                // An empty QString answer leaves the field empty, which the question takes as
                // timing the lines by offset.
                dialog->setTextValue(*answer_);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        timer_.start(20);
    }
    QStringList questions() const { return questions_; }
    QStringList suggestions() const { return suggestions_; }

private:
    std::optional<QString> answer_;
    QStringList questions_;
    QStringList suggestions_;
    QTimer timer_;
};

/// Answers the next file dialog with the path, as a user types it there and presses Enter.
void AnswerFileDialog(const QString& path) {
    // The single shot runs once the event loop turns, which is inside the file dialog that the
    // following trigger opens; QTRY_VERIFY waits until that dialog is the active modal widget.
    QTimer::singleShot(0, [path] {
        QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr);
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

/// Shows what the file manager would be asked to show.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Each URL the desktop services were asked to open, in order.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this slot by name, so it must be a slot.
    void open(const QUrl& url) { opened.append(url); }
};

QByteArray FileContents(const QString& path) {
    QFile file(path);
    // A file that cannot be read gives a marker that no expected content equals, rather than an
    // empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

/// Shows the window and opens the Listen window from the menu, as the user does.
ListenWindow* OpenListenWindow(Form1& form) {
    form.show();
    Action(form, "MenuFileListen")->trigger();
    return form.findChild<ListenWindow*>();
}

ReceivedLine Received(const char* text, int secondsAfter) {
    using namespace std::chrono;
    // All received lines are timed from one fixed moment plus `secondsAfter`, so tests can state
    // how far apart two lines were heard.
    return {QString::fromLatin1(text),
            sys_days{year{2026} / 12 / 13} + hours{10} + minutes{22} + seconds{5 + secondsAfter}};
}

/// Drags the file over the widget and drops it there, as a file manager does.
void DropFile(QWidget* receiver, const QString& path) {
    // The drag carries the path as text as well, so a widget that took the drop as text would
    // insert the path, which dropLoadsFile checks against.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    data.setText(path);
    const QPointF pos(10, 10);
    // sendEvent delivers each event directly. A drop whose enter event is refused would not reach
    // the widget in a real drag, so both acceptances are checked.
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
    void init();
    void screenshotButton_data();
    void screenshotButton();
    void screenshotGoesToTheConfiguredFolder();
    void clientAreaIsFixed();
    void menuBar();
    void fileMenu();
    void menusOpenWithAlt();
    void exitEndsTheProgram();
    void settingsFromTheUsersFolder();
    void infoOpensOnce();
    void listenOpensBesideTheWindow();
    void receivedLinesAreDecoded();
    void receivedLinesGoToTheJournalFirst();
    void receivedLinesFolderOpens();
    void saveAsWritesTheBox();
    void unsavedLinesAsk_data();
    void unsavedLinesAsk();
    void dropLoadsFile_data();
    void dropLoadsFile();
    void dropIntoFilledBoxAsks_data();
    void dropIntoFilledBoxAsks();
    void recordingOpensLikeALog();
    void progressIsGoneBeforeAnyQuestion_data();
    void progressIsGoneBeforeAnyQuestion();
    void hostileInputs_data();
    void hostileInputs();
    void invalidUtf8IsNoticed();
    void pictureOfPanels();

private:
    QString writeSettings(const QByteArray& text) const;
    /// Starts the window up as the program does when it has no settings file.
    void startUp(Form1& form) const { StartUp(form, folder_.filePath("missing.ini")); }

    QTemporaryDir folder_;
    /// The user's data folder, the journal's, new for each test.
    std::unique_ptr<QTemporaryDir> data_;
};

// The converter found first on PATH is an empty shell script that exits at once.
void StartUpTest::initTestCase() {
#ifndef Q_OS_WIN
    // A converter that does nothing keeps message boxes out of the way.
    QFile converter(folder_.filePath("nconvert"));
    QVERIFY(converter.open(QIODevice::WriteOnly));
    converter.write("#!/bin/sh\n");
    converter.close();
    QVERIFY(converter.setPermissions(converter.permissions() | QFile::ExeOwner));
    // Prefixing the test folder makes the script win over any real converter of that name.
    qputenv("PATH", QFile::encodeName(folder_.path()) + ':' + qgetenv("PATH"));
#endif
    // No sound server: the machine has no audio input. The user's folders (the Listen
    // window's settings, the journal) are in the test's folder, named as the program's are.
    qputenv("PULSE_SERVER", QFile::encodeName(folder_.filePath("no-sound-server")));
    // With the application name set below, the user's configuration folder becomes config/quorvel
    // under the test folder, where settingsFromTheUsersFolder writes its conf.ini.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_.filePath("config")));
    QCoreApplication::setApplicationName("quorvel");
}

void StartUpTest::init() {
    // Replacing the pointer deletes the previous test's folder and its journal, so no test sees
    // another's received lines.
    data_ = std::make_unique<QTemporaryDir>();
    QVERIFY(data_->isValid());
    // The journal folder is looked up under XDG_DATA_HOME, as in receivedLinesGoToTheJournalFirst.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
}

QString StartUpTest::writeSettings(const QByteArray& text) const {
    const QString path = folder_.filePath("conf.ini");
    WriteFile(path, text);
    return path;
}

void StartUpTest::screenshotButton_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("visible");
    // A null array stands for no settings file at all, not an empty one.
    QTest::newRow("no file") << QByteArray() << true;
    // Comment lines, CR LF line ends and spaces around the equals sign are all in this row; the
    // "no" row writes key and value in capitals.
    QTest::newRow("yes") << QByteArray("# shots\r\nScreenshot = yes\r\n") << true;
    QTest::newRow("no") << QByteArray("SCREENSHOT=NO\r\n") << false;
}

void StartUpTest::screenshotButton() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, visible);
    // Rows with a file write it to conf.ini in the test folder; the row without one points at a
    // file that does not exist.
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
    // The setting ends with a slash because the file name is appended to it directly.
    const QString imagePath = shots.path() + '/';
    Form1 form;
    StartUp(form, writeSettings("IMAGE_PATH=" + imagePath.toUtf8()));
    form.show();

    form.command1()->click();

    // The name is built from today's date in the ddMMyyyy form, and the status line reports it as
    // saved.
    const QString fileName =
        imagePath + "stars_me_" + QDate::currentDate().toString("ddMMyyyy") + ".bmp";
    QCOMPARE(form.text7()->text(), fileName + " saved");
    // The saved bitmap has exactly the size of the client area.
    QCOMPARE(QImage(fileName, "BMP").size(), form.clientArea()->size());
}

void StartUpTest::clientAreaIsFixed() {
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QString("Quorvel (QZ7VX)"));
    // The client area keeps a fixed size and starts right below the menu bar.
    QCOMPARE(form.clientArea()->size(), QSize(665, 545));
    QCOMPARE(form.clientArea()->y(), form.menuBar()->height());
    // Equal minimum and maximum sizes fix the window's size, which is why it has no maximize or
    // minimize buttons.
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
    // Exactly two entries: the File menu, with Exit last, and Info, an action without a menu.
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
    // Separators are listed as "-" so the grouping is part of the comparison.
    for (const QAction* action : file->actions()) {
        texts << (action->isSeparator() ? QString("-") : action->text().remove(QLatin1Char('&')));
    }
    QCOMPARE(texts,
             (QStringList{"Open…", "Save", "Save As…", "-", "Listen…", "Received Lines Folder", "-",
                          "Export CSV…", "Save Picture…", "-", "Exit"}));
    const auto* open = form.findChild<QAction*>("MenuFileOpen");
    QVERIFY(open);
    QCOMPARE(open->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(Action(form, "MenuFileSave")->shortcut(), QKeySequence(QKeySequence::Save));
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
    // mnemonic turns the ampersand-marked letter of a caption into its Alt shortcut.
    QCOMPARE(QKeySequence::mnemonic(top[0]->text()), QKeySequence(Qt::ALT | Qt::Key_F));
    QCOMPARE(QKeySequence::mnemonic(Action(form, "MenuFileExit")->text()),
             QKeySequence(Qt::ALT | Qt::Key_X));
    QCOMPARE(QKeySequence::mnemonic(Action(form, "MnuInfo")->text()),
             QKeySequence(Qt::ALT | Qt::Key_I));

    QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
    QMenu* file = top[0]->menu();
    QTRY_VERIFY(file->isVisible());
    // Alt+F opens File with its first item active.
    QCOMPARE(file->activeAction(), file->actions().first());
    // every item of the menu can be reached by its own letter
    QSet<QKeySequence> letters;
    qsizetype items = 0;
    for (const QAction* action : file->actions()) {
        if (!action->isSeparator()) {
            letters.insert(QKeySequence::mnemonic(action->text()));
            ++items;
        }
    }
    // An empty sequence would mean an item without a marked letter; equal counts mean no two items
    // share a letter.
    QVERIFY(!letters.contains(QKeySequence()));
    QCOMPARE(letters.size(), items);
    QTest::keyClick(file, Qt::Key_Escape);
    QTRY_VERIFY(!file->isVisible());
}

void StartUpTest::exitEndsTheProgram() {
    Form1 form;
    startUp(form);
    form.show();
    // Exit is triggered once exec's loop runs. The fallback ends the loop with 1 after 5 s, so the
    // test fails instead of hanging; only a clean exit from Exit gives 0.
    QTimer::singleShot(0, Action(form, "MenuFileExit"), &QAction::trigger);
    QTimer fallback; // ends the loop only if "Exit" did nothing
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(5000);
    QCOMPARE(QApplication::exec(), 0);
}

void StartUpTest::settingsFromTheUsersFolder() {
    // The program's folder (the test's) holds no conf.ini; the user's configuration folder does.
    QVERIFY(!QFile::exists(QDir(QCoreApplication::applicationDirPath()).filePath("conf.ini")));
    // The folder named from XDG_CONFIG_HOME and the application name set in initTestCase.
    const QString userFolder = folder_.filePath("config/quorvel");
    QVERIFY(QDir().mkpath(userFolder));
    QVERIFY(WriteFile(userFolder + "/conf.ini", "SCREENSHOT=NO\r\n"));
    Form1 form;
    StartUp(form, SettingsFilePath());
    // The file is removed right after StartUp has read it, so no later test picks it up.
    QFile::remove(userFolder + "/conf.ini");
    form.show();
    QVERIFY(!form.command1()->isVisible());
}

void StartUpTest::infoOpensOnce() {
    Form1 form;
    startUp(form);
    form.show();
    Action(form, "MnuInfo")->trigger();
    Action(form, "MnuInfo")->trigger();
    const QList<Info*> infos = form.findChildren<Info*>();
    // Two triggers still give one Info, and it does not block the main window.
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
    // A second trigger reuses the open Listen window.
    Action(form, "MenuFileListen")->trigger();
    const QList<ListenWindow*> windows = form.findChildren<ListenWindow*>();
    QCOMPARE(windows.size(), 1);
    ListenWindow* listen = windows.front();
    QVERIFY(listen->isVisible());
    QVERIFY(listen->isWindow());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Opening the Listen window changes neither the main window's size nor its client area.
    QCOMPARE(form.size(), size);
    QCOMPARE(form.clientArea()->size(), QSize(665, 545));
    // The Listen window stands where PlaceBeside puts a window of its size next to the main window
    // on the same screen.
    QCOMPARE(listen->frameGeometry().topLeft(),
             PlaceBeside(form.frameGeometry(), listen->frameGeometry().size(),
                         form.screen()->availableGeometry()));
    // Without a sound server Qt Multimedia reports no input.
    QVERIFY2(listen->message()->text().startsWith("No audio input was found"),
             qPrintable(listen->message()->text()));
    // Start stays disabled while no audio input exists.
    QVERIFY(!listen->startButton()->isEnabled());
}

void StartUpTest::receivedLinesAreDecoded() {
    Form1 form;
    startUp(form);
    ListenWindow* listen = OpenListenWindow(form);
    QVERIFY(listen);
    // The signal is emitted directly, as if the Listen window had heard the line.
    emit listen->lineReceived(Received("JJ2YPM", 0));
    emit listen->lineReceived(Received("M2 1A3 0FF", 3));
    emit listen->lineReceived(Received("S1 80 40 64 20", 6));
    QCOMPARE(form.text8()->toPlainText(),
             QString("# 2026-12-13T10:22:05Z\nJJ2YPM\nM2 1A3 0FF\nS1 80 40 64 20\n"));
    QCOMPARE(form.text2()->text(), QString("#1 / 1"));
    QCOMPARE(form.text1(0)->text(), QString("419"));
    QCOMPARE(form.text1(5)->text(), QString("2.05"));
    QCOMPARE(form.frame1()->title(), QString("GPS Data Y - JJ2YPM (STARS-Me DAUGHTER)"));
    // One line, one undo step; the first with its time line.
    form.text8()->undo();
    // One undo takes back the last line alone. The first line's step also holds its time line, so
    // three undos empty the box.
    QCOMPARE(form.text8()->toPlainText(), QString("# 2026-12-13T10:22:05Z\nJJ2YPM\nM2 1A3 0FF\n"));
    form.text8()->undo();
    form.text8()->undo();
    QCOMPARE(form.text8()->toPlainText(), QString());
}

void StartUpTest::receivedLinesGoToTheJournalFirst() {
    Form1 form;
    startUp(form);
    ListenWindow* listen = OpenListenWindow(form);
    QVERIFY(listen);
    const QString folder = data_->filePath("quorvel/received");
    const QString journal = folder + "/2026-12-13.log";
    // What the journal holds whenever the input box changes.
    QList<QByteArray> journalWhenShown;
    // Each change of the box records the journal as it was at that moment, showing whether the
    // journal was written first.
    connect(form.text8(), &QPlainTextEdit::textChanged, this,
            [&] { journalWhenShown << FileContents(journal); });

    emit listen->lineReceived(Received("JJ2YPM", 0));
    emit listen->lineReceived(Received("S1 80 40 64 20", 4));
    // More than 30 s later: a time line goes before it.
    emit listen->lineReceived(Received("S1 85 41 63 22", 40));
    const QString expected = "# 2026-12-13T10:22:05Z\nJJ2YPM\nS1 80 40 64 20\n"
                             "# 2026-12-13T10:22:45Z\nS1 85 41 63 22\n";
    QCOMPARE(form.text8()->toPlainText(), expected);
    QCOMPARE(FileContents(journal), expected.toUtf8());
    // Three lines, three changes of the box, and at the last the journal already held all of it.
    QCOMPARE(journalWhenShown.size(), 3);
    QCOMPARE(journalWhenShown.last(), expected.toUtf8());

    // A journal that cannot be written: the line still goes into the box, and the status line
    // says why.
    QVERIFY(QDir(folder).removeRecursively());
    // A plain file with the journal folder's name keeps the journal from being created.
    QVERIFY(WriteFile(folder, "in the way"));
    emit listen->lineReceived(Received("S2 BC 1F 85 AA", 42));
    QVERIFY(form.text8()->toPlainText().endsWith("S1 85 41 63 22\nS2 BC 1F 85 AA\n"));
    // The status line names the journal in native separators.
    QVERIFY2(form.text7()->text().startsWith("Cannot keep the received lines in " +
                                             QDir::toNativeSeparators(journal)),
             qPrintable(form.text7()->text()));
}

void StartUpTest::receivedLinesFolderOpens() {
    UrlCatcher catcher;
    // The handler catches file URLs, so no real file manager opens while the action runs.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    Form1 form;
    startUp(form);
    Action(form, "MenuFileReceivedFolder")->trigger();
    // The handler is removed before the checks, so a failed check does not leave it in place for
    // later tests.
    QDesktopServices::unsetUrlHandler("file");
    const QString folder = data_->filePath("quorvel/received");
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    // The action creates the folder before asking for it to be shown.
    QVERIFY(QFileInfo(folder).isDir());
}

void StartUpTest::saveAsWritesTheBox() {
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The non-ASCII letter shows that the text is written as UTF-8: it becomes the two bytes C3 B6
    // in the file.
    form.text8()->insertPlainText("JJ2YPM\n73 de J\u00f6rg\n");
    QVERIFY(form.text8()->document()->isModified());

    // The box has no file yet: Save asks for a name.
    const QString path = folder_.filePath("pass.log");
    AnswerFileDialog(path);
    Action(form, "MenuFileSave")->trigger();
    // Save on a box with no file goes through the file dialog that AnswerFileDialog answers.
    QCOMPARE(FileContents(path), QByteArray("JJ2YPM\n73 de J\xC3\xB6rg\n"));
    QCOMPARE(form.text7()->text(), QDir::toNativeSeparators(path) + " saved");
    // A successful save marks the document as unmodified.
    QVERIFY(!form.text8()->document()->isModified());

    // Ctrl+S then writes to the same file without asking.
    form.text8()->insertPlainText("M2 1A3 0FF\n");
    form.activateWindow(); // the offscreen platform does not hand activation back on its own
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The shortcut must reach the window's Save action while the input box has focus.
    QTest::keySequence(form.text8(), QKeySequence::Save);
    // Whatever was typed since the first save is appended to the same file, and no dialog is
    // answered.
    QCOMPARE(FileContents(path), QByteArray("JJ2YPM\n73 de J\xC3\xB6rg\nM2 1A3 0FF\n"));
    QVERIFY(!form.text8()->document()->isModified());
}

void StartUpTest::unsavedLinesAsk_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("saveFails");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("log");

    // The box holds the log "JJ2YPM" as opened, and a line typed after it.
    const QString typed = "JJ2YPM\nM2 1A3 0FF";
    // The log file's contents when nothing writes to it again.
    const QByteArray opened = "JJ2YPM\n";
    // The file after saving the box, which has no trailing line break because the typed line has
    // none.
    const QByteArray saved = "JJ2YPM\nM2 1A3 0FF";
    const QString other = "S1 85 41 63 22\n";
    QTest::newRow("close, save") << "close" << QStringList{"Save"} << false << 1 << true << typed
                                 << saved;
    QTest::newRow("close, discard")
        << "close" << QStringList{"Discard"} << false << 1 << true << typed << opened;
    QTest::newRow("close, cancel")
        << "close" << QStringList{"Cancel"} << false << 1 << false << typed << opened;
    // Save is answered, the save fails, and OK is answered on the error box: two questions, and
    // the window stays open.
    QTest::newRow("close, saving fails: the window stays")
        << "close" << QStringList{"Save", "OK"} << true << 2 << false << typed << QByteArray();
    // Undoing the typed line makes the document unmodified again, so closing asks nothing.
    QTest::newRow("typing undone: nothing to ask")
        << "undo, close" << QStringList{"Cancel"} << false << 0 << true << QString(opened)
        << opened;
    QTest::newRow("replace, save")
        << "open" << QStringList{"Replace", "Save"} << false << 2 << false << other << saved;
    QTest::newRow("replace, discard")
        << "open" << QStringList{"Replace", "Discard"} << false << 2 << false << other << opened;
    // Cancelling the save question also cancels the replacement, so the typed text stays.
    QTest::newRow("replace, cancel")
        << "open" << QStringList{"Replace", "Cancel"} << false << 2 << false << typed << opened;
    // The one question is where the log goes; appending keeps the typed text, so saving is not
    // asked about.
    QTest::newRow("append: nothing is lost, nothing to ask")
        << "open" << QStringList{"Append"} << false << 1 << false << typed + "\n" + other << opened;
}

void StartUpTest::unsavedLinesAsk() {
    QFETCH(QString, action);
    QFETCH(QStringList, answers);
    QFETCH(bool, saveFails);
    QFETCH(int, questions);
    QFETCH(bool, closed);
    QFETCH(QString, box);
    QFETCH(QByteArray, log);
    QTemporaryDir files;
    const QString logPath = files.filePath("log.txt");
    const QString otherPath = files.filePath("other.txt");
    QVERIFY(WriteFile(logPath, "JJ2YPM\n"));
    QVERIFY(WriteFile(otherPath, "S1 85 41 63 22\n"));
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A log dropped into the empty box loads without a question and leaves the document
    // unmodified, tied to that file.
    DropFile(&form, logPath);
    QVERIFY(!form.text8()->document()->isModified());
    form.text8()->moveCursor(QTextCursor::End);
    // Typing at the end modifies the document, which is what makes close and replace ask.
    Type(form.text8(), "M2 1A3 0FF");
    if (saveFails) {
        // Something else took the log's place: it cannot be replaced.
        QVERIFY(QFile::remove(logPath));
        // A folder now stands at the log's path, so writing the log there fails.
        QVERIFY(QDir().mkdir(logPath));
    }

    // The answerer must exist before the action, because the action waits inside the boxes it
    // opens.
    const MessageBoxAnswer answer(answers);
    bool wasClosed = false;
    if (action == "open") {
        DropFile(&form, otherPath);
    } else {
        if (action.startsWith("undo")) {
            form.text8()->undo();
        }
        // close() returns whether the window really closed.
        wasClosed = form.close();
    }
    QCOMPARE(answer.texts().size(), questions);
    // The question's wording is checked only in rows that answer Save, and it differs between
    // closing and replacing.
    if (questions > 0 && answers.contains("Save")) {
        QVERIFY2(answer.texts().contains(
                     action == "open"
                         ? "The input box holds lines typed or received since it was last saved. "
                           "Save them before it is replaced with " +
                               QDir::toNativeSeparators(otherPath) + "?"
                         : "The input box holds lines typed or received since it was last saved. "
                           "Save them before the program ends?"),
                 qPrintable(answer.texts().join(" | ")));
    }
    QCOMPARE(wasClosed, closed);
    QCOMPARE(form.text8()->toPlainText(), box);
    // When saving fails, a folder stands at the log's path, so there is no file content to
    // compare.
    if (!saveFails) {
        QCOMPARE(FileContents(logPath), log);
    }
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

    // A plain text box takes drag and drop events on its viewport, not on the widget itself.
    QWidget* receiver =
        target == "input box" ? form.text8()->viewport() : static_cast<QWidget*>(&form);
    DropFile(receiver, path);

    // Loading the sample must store the same frames as decoding it directly.
    QCOMPARE(Stored(form.telemetry()), DecodedSample("daughter-pass.txt"));
    // The dropped file was loaded, not inserted as text.
    QVERIFY(!form.text8()->toPlainText().contains(path));
}

void StartUpTest::dropIntoFilledBoxAsks_data() {
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("expected");
    // Replacing the typed text also asks whether to save it first (unsavedLinesAsk).
    QTest::newRow("replace") << QStringList{"Replace", "Discard"} << "S1 85 41 63 22\n";
    QTest::newRow("append") << QStringList{"Append"} << "S1 80 40 64 20\nS1 85 41 63 22\n";
    // Cancel leaves the typed text as it was, without a line break added.
    QTest::newRow("cancel") << QStringList{"Cancel"} << "S1 80 40 64 20";
}

void StartUpTest::dropIntoFilledBoxAsks() {
    QFETCH(QStringList, buttons);
    QFETCH(QString, expected);
    const QString path = folder_.filePath("dropped.txt");
    // The file uses CR LF line ends, while the box is expected to hold plain line breaks.
    QVERIFY(WriteFile(path, "S1 85 41 63 22\r\n"));
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Type(form.text8(), "S1 80 40 64 20");

    const MessageBoxAnswer answer(buttons);
    DropFile(&form, path);

    // Each named button answers one box, so the counts match.
    QCOMPARE(answer.texts().size(), buttons.size());
    QVERIFY2(answer.texts().first().contains(QDir::toNativeSeparators(path)),
             qPrintable(answer.texts().first()));
    QCOMPARE(form.text8()->toPlainText(), expected);
    // Replace and append each take a single undo step, which brings back the typed text exactly.
    if (buttons.first() != "Cancel") {
        form.text8()->undo();
        QCOMPARE(form.text8()->toPlainText(), QString("S1 80 40 64 20"));
    }
}

void StartUpTest::recordingOpensLikeALog() {
    // The text expected from decoding the sample recording, without surrounding whitespace.
    const QString recovered = QString::fromUtf8(SampleBytes("daughter-pass-audio.txt")).trimmed();
    QVERIFY(!recovered.isEmpty());
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Type(form.text8(), "QZ7VX copy");

    // A recording goes the way of a log: decoded off the window's thread under a progress
    // dialog, then placed where the user says, as one undo step. It does not say when it was
    // recorded: left unanswered, its lines are timed by their offset into it.
    {
        const MessageBoxAnswer answer("Append");
        // An empty answer times the lines by their offset into the recording.
        const StartTimeAnswer unknownStart(QString{});
        DropFile(&form, QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass-audio.ogg");
        QCOMPARE(unknownStart.questions().size(), 1);
        QVERIFY(unknownStart.questions().first().contains("does not say when it was recorded"));
        // The suggested start must itself be readable as a time.
        QVERIFY(ReadUtcTime(unknownStart.suggestions().first().toStdString()).has_value());
        const auto* progress = form.findChild<QProgressDialog*>("RecordingProgress");
        QVERIFY(progress != nullptr);
        // The progress dialog blocks the main window only, not the whole application.
        QCOMPARE(progress->windowModality(), Qt::WindowModal);
        // Decoding may take a while, so the check waits up to 60 s for the box to hold the
        // appended text.
        QTRY_COMPARE_WITH_TIMEOUT(form.text8()->toPlainText(), "QZ7VX copy\n" + recovered, 60000);

        QCOMPARE(answer.texts().size(), 1);
        QCOMPARE(form.telemetry().header, SatelliteHeader::Daughter);
        QVERIFY(form.telemetry().table(FrameType::S1).count() > 0);
        // The newest frame, "S1 85 41 63 22": the box held none before.
        QCOMPARE(form.text1(5)->text(), QString("2.03"));
        // Time lines are not beacon lines.
        QVERIFY2(form.text7()->text().endsWith(
                     QString("%1 beacon lines recovered").arg(recovered.count('\n'))),
                 qPrintable(form.text7()->text()));
        // The progress dialog is removed once decoding has finished.
        QTRY_VERIFY(form.findChild<QProgressDialog*>("RecordingProgress") == nullptr);
    }
    form.text8()->undo();
    QCOMPARE(form.text8()->toPlainText(), QString("QZ7VX copy"));

    // Given a start (in another zone), the lines are timed from it; Cancel opens nothing.
    {
        // Replaced, the typed line is not kept.
        const MessageBoxAnswer replace({"Replace", "Discard"});
        // An offset of +01:00 means an hour less in UTC, so the first time line comes out six
        // seconds after the given start, in UTC.
        const StartTimeAnswer start(QString("2026-12-13T11:22:00+01:00"));
        DropFile(&form, QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass-audio.ogg");
        // The box starts with the recording's text, so the typed line was replaced.
        QTRY_VERIFY_WITH_TIMEOUT(
            form.text8()->toPlainText().startsWith("# 2026-12-13T10:22:06Z\nJJ2YPM"), 60000);
        QTRY_VERIFY(form.findChild<QProgressDialog*>("RecordingProgress") == nullptr);
    }
    const QString before = form.text8()->toPlainText();
    {
        // With no answer the dialog is rejected, so nothing is decoded and no progress dialog
        // shows.
        const StartTimeAnswer cancel(std::nullopt);
        DropFile(&form, QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass-audio.ogg");
        QCOMPARE(cancel.questions().size(), 1);
    }
    QVERIFY(form.findChild<QProgressDialog*>("RecordingProgress") == nullptr);
    // Cancelling the start question leaves the box untouched.
    QCOMPARE(form.text8()->toPlainText(), before);
}

void StartUpTest::progressIsGoneBeforeAnyQuestion_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // Nothing heard: a warning; a box that holds text: the question where the lines go.
    QTest::newRow("warning") << ""
                             << "no Morse signal found";
    QTest::newRow("question") << "QZ7VX copy"
                              << "The input box already holds text";
}

void StartUpTest::progressIsGoneBeforeAnyQuestion() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // The warning row decodes a silent file made here; the question row decodes the sample into a
    // box that holds text.
    const QString path = typed.isEmpty()
                             ? folder_.filePath("silence.wav")
                             : QString(QUORVEL_SAMPLES_DIR) + "/daughter-pass-audio.ogg";
    if (typed.isEmpty()) {
        // 5 s of silence at 8000 samples a second: 40000 zero samples, written as 16-bit PCM WAV;
        // WriteSound returns an empty text on success.
        const std::vector<float> silence(5 * 8000, 0.0f);
        QCOMPARE(test::WriteSound(path.toStdString(), silence, 8000, 1,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16),
                 std::string());
    }
    Form1 form;
    startUp(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Type(form.text8(), typed);
    // The box is read for longer than the progress dialog's delay: on its own, a dialog not yet
    // gone would come up over it then.
    const MessageBoxAnswer answer("Cancel", 1500);
    // The start question is answered empty whenever it comes, so only the message box under test
    // waits.
    const StartTimeAnswer unknownStart(QString{});
    DropFile(&form, path);
    // Up to 20 s for decoding to end and the box to come up.
    QTRY_VERIFY_WITH_TIMEOUT(!answer.texts().isEmpty(), 20000);
    QVERIFY2(answer.texts().first().contains(expected), qPrintable(answer.texts().first()));
    // No progress dialog was visible while the box was up.
    QVERIFY(!answer.progressShown());
    QVERIFY(form.findChild<QProgressDialog*>("RecordingProgress") == nullptr);
    // The warning has no Cancel button and is rejected, and the question is cancelled; either way
    // the box keeps its text.
    QCOMPARE(form.text8()->toPlainText(), typed);
}

void StartUpTest::hostileInputs_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<QString>("lostLine");
    // The inputs are written to a folder of their own, and each becomes one row.
    const std::filesystem::path folder = folder_.filePath("hostile").toStdString();
    std::filesystem::create_directories(folder);
    // A row with no lines is an input that must be refused; cutShort marks one that keeps the
    // lines before the damage.
    for (const test::HostileInput& input : test::MakeHostileInputs(folder)) {
        QStringList lines;
        for (const std::string& line : input.lines) {
            lines << QString::fromStdString(line);
        }
        QTest::newRow(input.name.c_str())
            << QString::fromStdString(input.path.string()) << QString::fromStdString(input.reason)
            << lines << input.cutShort << QString::fromStdString(input.lostLine);
    }
}

// The command line's table, opened in the window: a recording that cannot be read is refused
// with the same reason, one cut short keeps its lines and says so, text with a NUL byte is no
// log.
void StartUpTest::hostileInputs() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(QStringList, lines);
    QFETCH(bool, cutShort);
    QFETCH(QString, lostLine);
    Form1 form;
    startUp(form);
    const MessageBoxAnswer answer("OK");
    const StartTimeAnswer unknownStart(QString{});
    DropFile(&form, path);
    // Either a message box or a status line ends the wait, whichever comes first.
    QTRY_VERIFY_WITH_TIMEOUT(!answer.texts().isEmpty() || !form.text7()->text().isEmpty(), 10000);
    // The beacon lines, without the time lines among them.
    QStringList received = form.text8()->toPlainText().split('\n');
    // Time lines begin with "# " and are dropped, so only beacon lines are compared.
    received.removeIf([](const QString& line) { return line.startsWith("# "); });
    const QString text = received.join('\n');
    const QString status = form.text7()->text();
    // A refused input shows one message naming the path and the reason, and puts nothing into the
    // box.
    if (lines.isEmpty()) {
        QCOMPARE(answer.texts().size(), 1);
        QVERIFY2(answer.texts().first().contains(path + ": " + reason),
                 qPrintable(answer.texts().first()));
        QCOMPARE(text, QString());
        return;
    }
    QVERIFY(answer.texts().isEmpty());
    // A whole input gives exactly its lines and a status line counting them.
    if (!cutShort) {
        QCOMPARE(text, lines.join('\n'));
        QCOMPARE(status, QString("%1: %2 beacon lines recovered").arg(path).arg(lines.size()));
        return;
    }
    // A line break is appended to both sides, so the last expected line must match a whole line,
    // not just the start of one.
    QVERIFY2((text + '\n').startsWith(lines.join('\n') + '\n'), qPrintable(text));
    QVERIFY2(!text.contains(lostLine), qPrintable(text));
    QVERIFY2(status.startsWith(path + ": " + reason), qPrintable(status));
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
    // The line with replaced characters is still decoded as one S1 frame.
    QCOMPARE(form.telemetry().table(FrameType::S1).count(), 1);
}

void StartUpTest::pictureOfPanels() {
    Form1 form;
    startUp(form);
    // setPlainText fills the box directly, without the loading path and its questions.
    form.text8()->setPlainText(QString::fromUtf8(SampleBytes("daughter-pass.txt")));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString path = folder_.filePath("panels.png");
    // SavePicture returns an empty text on success.
    QCOMPARE(SavePicture(form.clientArea(), form.frame1(), path), QString());

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
    // The picture has a fixed size of 660 by 428 pixels, whatever the window's other contents.
    QCOMPARE(picture.size(), QSize(660, 428));
    // The panels sit where the window shows them; below the chart panel only the window's face
    // shows, not the cut-off tops of the bottom row.
    const int below = form.frame1()->geometry().bottom() + 1 - ConverterCrop.top();
    // The window's own rendering of the same crop, in the same pixel format, serves as the
    // reference.
    const QImage window =
        form.clientArea()->grab(ConverterCrop).toImage().convertToFormat(QImage::Format_RGB32);
    // Above the bottom edge of the chart panel, the picture matches the window pixel for pixel.
    QCOMPARE(picture.copy(0, 0, 660, below), window.copy(0, 0, 660, below));
    const QColor face = form.clientArea()->palette().color(form.clientArea()->backgroundRole());
    const auto inside = [](const QWidget* control) {
        // A point 5 pixels inside a control, in the crop's coordinates.
        return control->geometry().topLeft() + QPoint(5, 5) - ConverterCrop.topLeft();
    };
    // The screenshot button's pixel differs from the face in the window, so finding the face in
    // the picture means the button was left out.
    QVERIFY(window.pixelColor(inside(form.command1())) != face);
    for (const QWidget* control :
         {static_cast<QWidget*>(form.command1()), static_cast<QWidget*>(form.text2()),
          static_cast<QWidget*>(form.hScroll1())}) {
        // The screenshot button, the text2 field and the scroll bar below the chart show only the
        // window's face in the picture.
        QCOMPARE(picture.pixelColor(inside(control)), face);
    }
    QVERIFY(form.command1()->isVisible());
}

} // namespace quorvel

QTEST_MAIN(quorvel::StartUpTest)
#include "startup_test.moc"
