#include "screenshot.h"

#include <QDir>
#include <QFileInfo>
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

ScreenshotExporter::ScreenshotExporter(QWidget* clientArea, QWidget* button, QLineEdit* statusLine)
    : clientArea_(clientArea), Command1_(button), Text7_(statusLine) {
    fitPicture(clientArea->size());
}

void ScreenshotExporter::fitPicture(QSize clientSize) {
    if (Picture2_.size() != clientSize) {
        Picture2_ = QImage(clientSize, QImage::Format_RGB32);
    }
}

void ScreenshotExporter::copyClientArea() {
    // Rendered at one image pixel per window pixel whatever the screen's scale, so that the
    // converter's crop rectangle meets the panels. The window background is drawn too, so
    // every pixel of the last picture is replaced.
    const bool buttonShown = !Command1_->isHidden();
    Command1_->hide();
    clientArea_->render(&Picture2_, QPoint(0, 0), QRegion(Picture2_.rect()),
                        QWidget::DrawWindowBackground | QWidget::DrawChildren);
    Command1_->setVisible(buttonShown);
}

void ScreenshotExporter::SaveScreenshot(const QString& imagePath, QDate today) {
    copyClientArea();

    const QString fileName = FreeScreenshotFileName(imagePath, today);
    const QString shownFileName = QDir::toNativeSeparators(fileName);
    // Written aside and renamed when complete, so the converter never meets half a picture.
    QSaveFile file(fileName);
    const bool saved =
        file.open(QIODevice::WriteOnly) && Picture2_.save(&file, "BMP") && file.commit();
    if (!saved) {
        const QString reason = file.errorString().isEmpty()
                                   ? QStringLiteral("the picture could not be written")
                                   : file.errorString();
        Text7_->setText(QStringLiteral("Could not save %1: %2").arg(shownFileName, reason));
        return;
    }
    Text7_->setText(shownFileName + QStringLiteral(" saved"));
    startConverter(shownFileName);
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
