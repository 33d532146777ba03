#include "startup.h"

#include "audio_input.h"
#include "form1.h"
#include "info.h"
#include "line_marks.h"
#include "listen_window.h"
#include "log_file.h"
#include "received_log.h"
#include "recording_file.h"
#include "screenshot.h"
#include "settings_file.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTextDocument>
#include <QUrl>

#include <optional>
#include <utility>

namespace quorvel {
namespace {

/// How long decoding a recording runs before its progress dialog shows, in milliseconds.
constexpr int ProgressDialogDelay = 500;

QString MebibytesText(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

/// Asks where a log goes when the input box already holds text: replacing it, or appended at
/// the end; nothing when the user cancels. Enter keeps what the box holds.
std::optional<LogPlacement> AskLogPlacement(QWidget* parent, const QString& shownPath) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Open"),
                    QStringLiteral("The input box already holds text. Replace it with %1, or "
                                   "append %1 at the end?")
                        .arg(shownPath),
                    QMessageBox::Cancel, parent);
    const QPushButton* replace =
        box.addButton(QStringLiteral("&Replace"), QMessageBox::DestructiveRole);
    QPushButton* append = box.addButton(QStringLiteral("&Append"), QMessageBox::AcceptRole);
    box.setDefaultButton(append);
    box.exec();
    if (box.clickedButton() == replace) {
        return LogPlacement::Replace;
    }
    if (box.clickedButton() == append) {
        return LogPlacement::Append;
    }
    return std::nullopt;
}

/// The screenshot's state for the run, owned by the window: where shots go and `Picture2`,
/// which follows the client area's size.
class ScreenshotHandling : public QObject {
public:
    ScreenshotHandling(Form1& form, QString imagePath)
        : QObject(&form), ImagePath(std::move(imagePath)),
          exporter_(form.clientArea(), form.command1(), form.text7()) {
        form.clientArea()->installEventFilter(this);
        connect(form.command1(), &QPushButton::clicked, this,
                [this] { exporter_.SaveScreenshot(ImagePath); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            exporter_.fitPicture(static_cast<QResizeEvent*>(event)->size());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QString ImagePath;
    ScreenshotExporter exporter_;
};

/// The user's commands and the dialogs that go with them: the menu bar, and log files dropped
/// on the window.
class Commands : public QObject {
public:
    explicit Commands(Form1& form)
        : QObject(&form), form_(form), received_(form.text8(), ReceivedFolder(),
                                                 [this](const QString& text) { setStatus(text); }) {
        createActions();
        // Files dropped on the input box load like files dropped anywhere else on the window,
        // instead of being pasted in as their names; dragged text still goes into the box.
        form.setAcceptDrops(true);
        form.installEventFilter(this);
        form.text8()->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Close:
            if (watched == &form_ && !mayClose()) {
                event->ignore();
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (DroppedLogFile(drag->mimeData()).isEmpty()) {
                break;
            }
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = DroppedLogFile(drop->mimeData());
            if (path.isEmpty()) {
                break;
            }
            drop->acceptProposedAction();
            open(path);
            return true;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void createActions() {
        QMenu* file = form_.menuBar()->addMenu(QStringLiteral("&File"));
        file->setObjectName(QStringLiteral("MnuFile"));
        addAction(file, "MenuFileOpen", "&Open…", &Commands::chooseAndOpen, QKeySequence::Open);
        addAction(file, "MenuFileSave", "&Save", &Commands::save, QKeySequence::Save);
        addAction(file, "MenuFileSaveAs", "Save &As…", &Commands::saveAs,
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
        file->addSeparator();
        addAction(file, "MenuFileListen", "&Listen…", &Commands::listen,
                  QKeySequence(Qt::CTRL | Qt::Key_L));
        addAction(file, "MenuFileReceivedFolder", "&Received Lines Folder",
                  &Commands::showReceivedFolder);
        file->addSeparator();
        addAction(file, "MenuFileExportCsv", "&Export CSV…", &Commands::exportCsv);
        addAction(file, "MenuFileSavePicture", "Save &Picture…", &Commands::savePicture);
        file->addSeparator();
        addAction(file, "MenuFileExit", "E&xit", &Commands::exit);
        // Info is a command of the menu bar itself, without a menu.
        addAction(form_.menuBar(), "MnuInfo", "&Info", &Commands::showInfo);
    }

    template <typename Result>
    void addAction(QWidget* owner, const char* name, const char* text,
                   Result (Commands::*handler)(), const QKeySequence& shortcut = {}) {
        auto* action = new QAction(QString::fromUtf8(text), owner);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, handler);
        owner->addAction(action);
    }

    /// Loads the log, asking before a large one and where it goes when the box holds text, and
    /// showing why one could not be loaded.
    void open(const QString& path) {
        if (IsRecordingFile(path)) {
            openRecording(path);
            return;
        }
        const auto confirm = [this](const QString& shownPath, qint64 bytes) {
            return QMessageBox::question(
                       &form_, QStringLiteral("Open"),
                       QStringLiteral("%1 is %2 MiB, a large log that may take a while to load. "
                                      "Load it?")
                           .arg(shownPath, MebibytesText(bytes))) == QMessageBox::Yes;
        };
        const bool wasModified = startLoading();
        const LogLoad load = LoadLogFile(form_.text8(), path, {confirm, placementQuestion()});
        if (load.outcome == LogLoad::Outcome::Failed) {
            QMessageBox::warning(&form_, QStringLiteral("Open"), load.message);
            return;
        }
        if (load.outcome != LogLoad::Outcome::Loaded) {
            return;
        }
        // A log read with replacement characters is not the file any more: saving it would
        // lose the bytes that were replaced, so Save asks for a name instead.
        loaded(load.notice.isEmpty() ? path : QString(), wasModified);
        if (!load.notice.isEmpty()) {
            setStatus(load.notice);
        }
        folder_ = QFileInfo(path).absolutePath();
    }

    /// Decodes the recording with a progress dialog whose Cancel stops it; the recovered
    /// beacon text then goes into the box as a log's does.
    void openRecording(const QString& path) {
        const QString shown = QDir::toNativeSeparators(path);
        const RecordingStartAnswer start = AskRecordingStart(&form_, path);
        if (!start.open) {
            return;
        }
        auto* decode = new RecordingDecode(path, start.start, this);
        auto* progress = new QProgressDialog(
            QStringLiteral("Decoding %1…").arg(QFileInfo(path).fileName()),
            QStringLiteral("Cancel"), 0, RecordingDecode::ProgressSteps, &form_);
        progress->setObjectName(QStringLiteral("RecordingProgress"));
        progress->setWindowTitle(QStringLiteral("Open"));
        progress->setWindowModality(Qt::WindowModal);
        // A short recording is done before a dialog would be worth showing.
        progress->setMinimumDuration(ProgressDialogDelay);
        progress->setAutoReset(false);
        progress->setAutoClose(false);
        connect(decode, &RecordingDecode::progressed, progress, &QProgressDialog::setValue);
        connect(progress, &QProgressDialog::canceled, decode, &RecordingDecode::cancel);
        connect(decode, &RecordingDecode::finished, this, [this, decode, progress, path, shown] {
            // The dialog goes before any message or question: left for later, its delay could
            // still bring it up over them, where it would take the first key or click.
            delete progress;
            decode->deleteLater();
            placeRecording(decode->result(), path, shown);
        });
        progress->setValue(0);
        decode->start();
    }

    void placeRecording(const RecordingText& recovered, const QString& path, const QString& shown) {
        switch (recovered.outcome) {
        case RecordingText::Outcome::Cancelled:
            setStatus(QStringLiteral("Decoding %1 cancelled").arg(shown));
            return;
        case RecordingText::Outcome::Failed:
            // What was recovered before the failure (the first part of a truncated recording)
            // is still the operator's pass: it goes in, and the status line says what failed.
            if (recovered.lines == 0) {
                QMessageBox::warning(&form_, QStringLiteral("Open"), recovered.message);
                return;
            }
            break;
        case RecordingText::Outcome::Decoded:
            break;
        }
        const bool wasModified = startLoading();
        const LogLoad load =
            PlaceLogText(form_.text8(), recovered.text, shown, placementQuestion());
        if (load.outcome != LogLoad::Outcome::Loaded) {
            return;
        }
        // The text is the recording's to recover again; Save never writes over a recording.
        loaded({}, wasModified);
        folder_ = QFileInfo(path).absolutePath();
        LineMarks* const marks = LineMarks::of(form_.text8());
        for (const LineDoubt& doubt : recovered.doubts) {
            marks->addKnownDoubt(doubt);
        }
        const QString recoveredLines = recovered.lines == 1
                                           ? QStringLiteral("1 beacon line")
                                           : QStringLiteral("%1 beacon lines").arg(recovered.lines);
        setStatus(recovered.message.isEmpty()
                      ? QStringLiteral("%1: %2 recovered").arg(shown, recoveredLines)
                      : QStringLiteral("%1; %2 recovered").arg(recovered.message, recoveredLines));
    }

    /// Asks where a log goes; before it replaces unsaved text, whether to save that first.
    ChooseLogPlacement placementQuestion() {
        return [this](const QString& shownPath) -> std::optional<LogPlacement> {
            const std::optional<LogPlacement> placement = AskLogPlacement(&form_, shownPath);
            if (placement == LogPlacement::Replace &&
                !maySetTextAside(QStringLiteral("Open"),
                                 QStringLiteral("before it is replaced with %1").arg(shownPath))) {
                return std::nullopt;
            }
            placement_ = placement.value_or(LogPlacement::Replace);
            return placement;
        };
    }

    /// Notes what the box is before a log or recording goes in: whether it held unsaved text.
    bool startLoading() {
        placement_ = LogPlacement::Replace;
        return form_.text8()->document()->isModified();
    }

    /// A log or recording went in. Text replaced by it (or an empty box filled) is the file's,
    /// which Save then writes to, unless `file` is empty; appended, it leaves the box's own
    /// text as saved or unsaved as it was.
    void loaded(const QString& file, bool wasModified) {
        const bool appended = placement_ == LogPlacement::Append;
        if (!appended) {
            file_ = file;
        }
        form_.text8()->document()->setModified(appended && wasModified);
    }

    /// Whether the box's unsaved text (typed or received since it was last saved or opened)
    /// may go: there is none, the user saved it, or the user chose to discard it. `when` ends
    /// the question ("before the program ends").
    bool maySetTextAside(const QString& title, const QString& when) {
        if (!form_.text8()->document()->isModified()) {
            return true;
        }
        QMessageBox box(QMessageBox::Warning, title,
                        QStringLiteral("The input box holds lines typed or received since it was "
                                       "last saved. Save them %1?")
                            .arg(when),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, &form_);
        box.setDefaultButton(QMessageBox::Save);
        // Alt+S and Alt+D answer it from the keyboard, as Escape cancels.
        box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
        switch (box.exec()) {
        case QMessageBox::Save:
            return save();
        case QMessageBox::Discard:
            return true;
        default:
            return false;
        }
    }

    /// Whether the window may close now. While listening it stops first, so that the lines
    /// the decoder still holds come in too; the window closes again once they have.
    bool mayClose() {
        if (listen_ != nullptr && listen_->isListening()) {
            closeWhenStopped_ = true;
            listen_->stop();
            return false;
        }
        return maySetTextAside(QStringLiteral("Close"), QStringLiteral("before the program ends"));
    }

    /// Saves to the file the box's text came from or was last saved to; asks for one when
    /// there is none.
    bool save() { return file_.isEmpty() ? saveAs() : saveTo(file_); }

    bool saveAs() {
        const QString name =
            file_.isEmpty()
                ? QStringLiteral("stars_me_%1.log").arg(QDate::currentDate().toString(Qt::ISODate))
                : QFileInfo(file_).fileName();
        const QString path = chooseSaveName(QStringLiteral("Save As"), name,
                                            QStringLiteral("Logs (*.log *.txt);;All files (*)"),
                                            QStringLiteral("log"));
        return !path.isEmpty() && saveTo(path);
    }

    bool saveTo(const QString& path) {
        const QString error = SaveLogText(form_.text8()->toPlainText(), path);
        reportSaved(path, error);
        if (!error.isEmpty()) {
            return false;
        }
        file_ = path;
        form_.text8()->document()->setModified(false);
        return true;
    }

    void setStatus(const QString& text) {
        form_.text7()->setText(text);
        form_.text7()->setCursorPosition(0);
    }

    void chooseAndOpen() {
        const QString path =
            QFileDialog::getOpenFileName(&form_, QStringLiteral("Open Log or Recording"), folder_,
                                         QStringLiteral("Logs and recordings (*.txt *.log *.wav "
                                                        "*.flac *.ogg *.oga *.opus *.mp3);;"
                                                        "Text files (*.txt *.log);;All files (*)"));
        if (!path.isEmpty()) {
            open(path);
        }
    }

    void exportCsv() {
        const QString path = chooseSaveName(
            QStringLiteral("Export CSV"), QStringLiteral("telemetry.csv"),
            QStringLiteral("CSV files (*.csv);;All files (*)"), QStringLiteral("csv"));
        if (!path.isEmpty()) {
            reportSaved(path, ExportCsv(form_.telemetry(), path));
        }
    }

    void savePicture() {
        const QString path = chooseSaveName(
            QStringLiteral("Save Picture"), QStringLiteral("telemetry.png"),
            QStringLiteral("PNG pictures (*.png);;All files (*)"), QStringLiteral("png"));
        if (!path.isEmpty()) {
            reportSaved(path, SavePicture(form_.clientArea(), form_.frame1(), path));
        }
    }

    /// Ends the program once the window may close: unsaved lines are not lost without a word.
    void exit() {
        if (form_.close()) {
            QCoreApplication::exit(0);
        }
    }

    /// Shows the folder of the journal and the pass recordings in the system's file manager.
    void showReceivedFolder() {
        const QString folder = ReceivedFolder();
        const QString shown = QDir::toNativeSeparators(folder);
        if (!QDir().mkpath(folder)) {
            QMessageBox::warning(&form_, QStringLiteral("Received Lines Folder"),
                                 QStringLiteral("Could not make the folder %1.").arg(shown));
        } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
            QMessageBox::information(
                &form_, QStringLiteral("Received Lines Folder"),
                QStringLiteral("No file manager could show the folder. The received lines and "
                               "recordings are in %1.")
                    .arg(shown));
        }
    }

    void showInfo() { ShowInfo(&form_); }

    /// Shows the Listen window, made on first use: the sound system is not touched before.
    /// Each line it completes goes into the journal and into the input box as if typed there.
    void listen() {
        if (listen_ == nullptr) {
            auto* inputs = new SoundCardInputs;
            listen_ = new ListenWindow(*inputs, UserListenFiles(), &form_);
            // Deleted after the window's listening thread has ended.
            inputs->setParent(listen_);
            connect(listen_, &ListenWindow::lineReceived, this, [this](const ReceivedLine& line) {
                if (IsDoubtfulLine(line.text.toStdU16String())) {
                    LineMarks::of(form_.text8())
                        ->addKnownDoubt({line.text.toStdString(), line.doubts});
                }
                received_.add(line);
            });
            connect(listen_, &ListenWindow::listeningStopped, this, [this] {
                if (std::exchange(closeWhenStopped_, false)) {
                    form_.close();
                }
            });
        }
        listen_->show();
        listen_->raise();
        listen_->activateWindow();
    }

    QString chooseSaveName(const QString& title, const QString& fileName, const QString& filter,
                           const QString& suffix) {
        const QString start = folder_.isEmpty() ? fileName : QDir(folder_).filePath(fileName);
        // The dialog adds a missing suffix before it asks about replacing a file.
        QFileDialog dialog(&form_, title, start, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return {};
        }
        const QString path = dialog.selectedFiles().first();
        folder_ = QFileInfo(path).absolutePath();
        return path;
    }

    void reportSaved(const QString& path, const QString& error) {
        if (error.isEmpty()) {
            setStatus(SaveOutcomeText(path, error));
        } else {
            QMessageBox::warning(&form_, QStringLiteral("Save"), SaveOutcomeText(path, error));
        }
    }

    Form1& form_;
    ReceivedLog received_;
    /// The folder of the last file opened or saved, where the next dialog starts.
    QString folder_;
    /// The log file the box's text is saved to; empty when it has none yet.
    QString file_;
    /// Where the log being loaded goes.
    LogPlacement placement_ = LogPlacement::Replace;
    ListenWindow* listen_ = nullptr;
    /// The window closes as soon as listening has stopped.
    bool closeWhenStopped_ = false;
};

} // namespace

void StartUp(Form1& form, const QString& settingsFile) {
    const Settings settings = ReadSettingsFile(settingsFile);
    form.command1()->setVisible(settings.screenshotButtonVisible);
    new ScreenshotHandling(form, QString::fromStdString(settings.ImagePath));
    new Commands(form);

    // With the menu bar in place the window has its final size.
    form.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        form.move(screen->availableGeometry().center() - form.rect().center());
    }
}

} // namespace quorvel
