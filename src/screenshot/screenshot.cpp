#include "screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quorvel {
namespace {

/// Writes the picture through a save file, so that a failure leaves any earlier file whole and
/// nobody ever meets half a picture. Returns an empty text, or why it failed.
QString WriteImage(const QImage& picture, const QString& path, const char* format) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // Not committed, the save file is dropped and any earlier file stays.
    QImageWriter writer(&file, format);
    if (!writer.write(picture)) {
        return writer.errorString();
    }
    return file.commit() ? QString() : file.errorString();
}

/// Draws `area` of the client area into `picture` at its top left corner as the window shows
/// it, background included, one image pixel per window pixel whatever the screen's scale: so
/// that rectangles in window pixels, such as ConverterCrop, meet the panels.
void RenderClientArea(QWidget* clientArea, QImage& picture, const QRect& area) {
    clientArea->render(&picture, QPoint(0, 0), QRegion(area),
                       QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

} // namespace

QString ScreenshotFileName(const QString& imagePath, QDate date) {
    return imagePath + QStringLiteral("stars_me_") + date.toString(QStringLiteral("ddMMyyyy")) +
           QStringLiteral(".bmp");
}

QString FreeScreenshotFileName(const QString& imagePath, QDate date) {
    // The converter removes the BMP once it has made the PNG, so either file takes the name.
    const QString stem = ScreenshotFileName(imagePath, date).chopped(QStringLiteral(".bmp").size());
    const auto taken = [](const QString& name) {
        return QFileInfo::exists(name + QStringLiteral(".bmp")) ||
               QFileInfo::exists(name + QStringLiteral(".png"));
    };
    QString name = stem;
    for (int n = 2; taken(name); ++n) {
        name = stem + QLatin1Char('_') + QString::number(n);
    }
    return name + QStringLiteral(".bmp");
}

QStringList ConverterArguments(const QString& fileName) {
    return {QStringLiteral("-out"),
            QStringLiteral("png"),
            QStringLiteral("-transpcolor"),
            QStringLiteral("240"),
            QStringLiteral("240"),
            QStringLiteral("240"),
            QStringLiteral("-colors"),
            QStringLiteral("256"),
            QStringLiteral("-crop"),
            QString::number(ConverterCrop.x()),
            QString::number(ConverterCrop.y()),
            QString::number(ConverterCrop.width()),
            QString::number(ConverterCrop.height()),
            QStringLiteral("-quiet"),
            QStringLiteral("-D"),
            fileName};
}

QString SaveOutcomeText(const QString& path, const QString& error) {
    const QString shown = QDir::toNativeSeparators(path);
    return error.isEmpty() ? shown + QStringLiteral(" saved")
                           : QStringLiteral("Could not save %1: %2").arg(shown, error);
}

QString SavePicture(QWidget* clientArea, const QWidget* chartPanel, const QString& path) {
    QImage picture(ConverterCrop.size(), QImage::Format_RGB32);
    RenderClientArea(clientArea, picture, ConverterCrop);
    // The rectangle reaches a few pixels into the bottom row; the picture shows the two panels
    // only, so the cut-off tops of the button, status line, counter and slider give way to the
    // window's face, as the input box above is left out.
    QPainter painter(&picture);
    const int below = chartPanel->geometry().bottom() + 1 - ConverterCrop.top();
    painter.fillRect(QRect(0, below, picture.width(), picture.height() - below),
                     clientArea->palette().color(clientArea->backgroundRole()));
    painter.end();
    return WriteImage(picture, path, "png");
}

ScreenshotExporter::ScreenshotExporter(QWidget* clientArea, QWidget* button, QLineEdit* statusLine)
    : clientArea_(clientArea), Command1_(button), Text7_(statusLine) {
    fitPicture(clientArea->size());
}

void ScreenshotExporter::fitPicture(QSize clientSize) {
    if (Picture2_.size() != clientSize) {
        Picture2_ = QImage(clientSize, QImage::Format_RGB32);
    }
}

void ScreenshotExporter::SaveScreenshot(const QString& imagePath, QDate today) {
    // The whole client area, background too, so every pixel of the last picture is replaced.
    const bool buttonShown = !Command1_->isHidden();
    Command1_->hide();
    RenderClientArea(clientArea_, Picture2_, Picture2_.rect());
    Command1_->setVisible(buttonShown);

    const QString fileName = FreeScreenshotFileName(imagePath, today);
    const QString error = WriteImage(Picture2_, fileName, "BMP");
    Text7_->setText(SaveOutcomeText(fileName, error));
    if (error.isEmpty()) {
        startConverter(QDir::toNativeSeparators(fileName));
    }
}

void ScreenshotExporter::startConverter(const QString& shownFileName) {
    QProcess converter;
    converter.setProgram(QString::fromLatin1(ConverterProgram));
    converter.setArguments(ConverterArguments(shownFileName));
#ifdef Q_OS_WIN
    // The converter's console opens minimised instead of over the window.
    converter.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        arguments->startupInfo->wShowWindow = SW_SHOWMINIMIZED;
    });
#endif
    if (!converter.startDetached()) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Error"),
                        QStringLiteral("nconvert.exe not found"), QMessageBox::Ok,
                        clientArea_->window());
        box.exec();
    }
}

} // namespace quorvel
