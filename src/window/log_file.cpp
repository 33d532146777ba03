#include "log_file.h"

#include "form1.h"
#include "output.h"
#include "screenshot.h"
#include "utf8.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSaveFile>

#include <sstream>

namespace quorvel {
namespace {

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString MebibytesText(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

/// The one local file a drag carries, or an empty text when it carries anything else.
QString DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 ||
        !data->urls().first().isLocalFile()) {
        return {};
    }
    return data->urls().first().toLocalFile();
}

/// Writes the file through a save file, so that a failure leaves any earlier file whole.
/// `write` returns an empty text or why it failed; so does this.
QString WriteWhole(const QString& path, const std::function<QString(QIODevice&)>& write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    if (const QString reason = write(file); !reason.isEmpty()) {
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return {};
}

} // namespace

LogLoad LoadLogFile(QPlainTextEdit* box, const QString& path, const ConfirmLargeLog& confirmLarge) {
    const QString shown = Shown(path);
    const auto failed = [&shown](const QString& reason) {
        return LogLoad{LogLoad::Outcome::Failed,
                       QStringLiteral("Could not open %1: %2").arg(shown, reason)};
    };
    // A device or pipe may never end; only regular files are read.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        return failed(info.isDir() ? QStringLiteral("it is a folder, not a file.")
                                   : QStringLiteral("it is not a regular file."));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failed(file.errorString() + QLatin1Char('.'));
    }
    if (file.size() > LargeLogBytes && !confirmLarge(shown, file.size())) {
        return {LogLoad::Outcome::Declined, {}};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return failed(file.errorString() + QLatin1Char('.'));
    }
    if (bytes.contains('\0')) {
        return failed(QStringLiteral("it is not a text file (it holds NUL bytes)."));
    }
    // Bytes that are not UTF-8 are read as the command-line decoder reads them.
    Utf8Replacements replacements;
    const std::u16string text = Utf8ToUtf16(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &replacements);
    box->setPlainText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    return {
        LogLoad::Outcome::Loaded,
        {},
        QString::fromStdString(Utf8Notice(QFileInfo(path).fileName().toStdString(), replacements))};
}

QString ExportCsv(const TelemetryState& state, const QString& path) {
    std::ostringstream csv;
    WriteCsv(state, csv);
    const std::string bytes = csv.str();
    return WriteWhole(path, [&bytes](QIODevice& file) {
        const auto size = static_cast<qint64>(bytes.size());
        return file.write(bytes.data(), size) == size ? QString() : file.errorString();
    });
}

QString SavePicture(const Form1& form, const QString& path) {
    // One image pixel per window pixel whatever the screen's scale, as the screenshot is cropped.
    QWidget* client = form.clientArea();
    QImage picture(ConverterCrop.size(), QImage::Format_RGB32);
    client->render(&picture, QPoint(0, 0), QRegion(ConverterCrop),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    // The rectangle reaches a few pixels into the bottom row; the picture shows the two panels
    // only, so the cut-off tops of the button, status line, counter and slider give way to the
    // window's face, as the input box above is left out.
    QPainter painter(&picture);
    const int below = form.frame1()->geometry().bottom() + 1 - ConverterCrop.top();
    painter.fillRect(QRect(0, below, picture.width(), picture.height() - below),
                     client->palette().color(client->backgroundRole()));
    painter.end();
    return WriteWhole(path, [&picture](QIODevice& file) {
        QImageWriter writer(&file, "png");
        return writer.write(picture) ? QString() : writer.errorString();
    });
}

LogFileActions::LogFileActions(Form1* form) : QObject(form), form_(form) {
    QMenu* menu = form->mnuFile();
    QAction* exit = form->menuFileExit();
    const struct {
        const char* name;
        const char* text;
        QKeySequence shortcut;
        void (LogFileActions::*handler)();
    } items[] = {
        {"MenuFileOpen", "&Open…", QKeySequence::Open, &LogFileActions::chooseAndOpen},
        {"MenuFileExportCsv", "&Export CSV…", {}, &LogFileActions::exportCsv},
        {"MenuFileSavePicture", "Save &Picture…", {}, &LogFileActions::savePicture},
    };
    for (const auto& item : items) {
        auto* action = new QAction(QString::fromUtf8(item.text), menu);
        action->setObjectName(item.name);
        action->setShortcut(item.shortcut);
        connect(action, &QAction::triggered, this, item.handler);
        menu->insertAction(exit, action);
    }
    menu->insertSeparator(exit);

    // Files dropped on the input box load like files dropped anywhere else on the window,
    // instead of being pasted in as their names; dragged text still goes into the box.
    form->setAcceptDrops(true);
    form->installEventFilter(this);
    form->text8()->viewport()->installEventFilter(this);
}

bool LogFileActions::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DroppedFile(drag->mimeData()).isEmpty()) {
            break;
        }
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = DroppedFile(drop->mimeData());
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

void LogFileActions::open(const QString& path) {
    const auto confirm = [this](const QString& shownPath, qint64 bytes) {
        return QMessageBox::question(
                   form_, QStringLiteral("Open"),
                   QStringLiteral("%1 is %2 MiB, a large log that may take a while to load. "
                                  "Load it?")
                       .arg(shownPath, MebibytesText(bytes))) == QMessageBox::Yes;
    };
    const LogLoad load = LoadLogFile(form_->text8(), path, confirm);
    if (load.outcome == LogLoad::Outcome::Failed) {
        QMessageBox::warning(form_, QStringLiteral("Open"), load.message);
        return;
    }
    if (!load.notice.isEmpty()) {
        form_->text7()->setText(load.notice);
        form_->text7()->setCursorPosition(0);
    }
    folder_ = QFileInfo(path).absolutePath();
}

void LogFileActions::chooseAndOpen() {
    const QString path =
        QFileDialog::getOpenFileName(form_, QStringLiteral("Open Log"), folder_,
                                     QStringLiteral("Text files (*.txt *.log);;All files (*)"));
    if (!path.isEmpty()) {
        open(path);
    }
}

QString LogFileActions::chooseSaveName(const QString& title, const QString& fileName,
                                       const QString& filter, const QString& suffix) {
    const QString start = folder_.isEmpty() ? fileName : QDir(folder_).filePath(fileName);
    // The dialog adds a missing suffix before it asks about replacing a file.
    QFileDialog dialog(form_, title, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    const QString path = dialog.selectedFiles().first();
    folder_ = QFileInfo(path).absolutePath();
    return path;
}

void LogFileActions::reportSaved(const QString& path, const QString& error) {
    if (error.isEmpty()) {
        form_->text7()->setText(Shown(path) + QStringLiteral(" saved"));
        form_->text7()->setCursorPosition(0);
    } else {
        QMessageBox::warning(form_, QStringLiteral("Save"),
                             QStringLiteral("Could not save %1: %2").arg(Shown(path), error));
    }
}

void LogFileActions::exportCsv() {
    const QString path =
        chooseSaveName(QStringLiteral("Export CSV"), QStringLiteral("telemetry.csv"),
                       QStringLiteral("CSV files (*.csv);;All files (*)"), QStringLiteral("csv"));
    if (!path.isEmpty()) {
        reportSaved(path, ExportCsv(form_->telemetry(), path));
    }
}

void LogFileActions::savePicture() {
    const QString path = chooseSaveName(
        QStringLiteral("Save Picture"), QStringLiteral("telemetry.png"),
        QStringLiteral("PNG pictures (*.png);;All files (*)"), QStringLiteral("png"));
    if (!path.isEmpty()) {
        reportSaved(path, SavePicture(*form_, path));
    }
}

} // namespace quorvel
