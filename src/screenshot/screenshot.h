/// @brief Pictures of the window's client area: the "S" button's dated BMP, handed to the outside
/// converter nconvert, which crops it to the telemetry and chart panels as a PNG, and File → Save
/// Picture's PNG of the same panels, made without any outside program.
#pragma once

#include <QDate>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

class QLineEdit;
class QWidget;

namespace quorvel {

/// @brief The outside converter, found on the search path (nconvert.exe on Windows).
inline constexpr char ConverterProgram[] = "nconvert";

/// @brief `imagePath` + "stars_me_" + DDMMYYYY + ".bmp"; the path is put in front unchanged.
QString ScreenshotFileName(const QString& imagePath, QDate date);

/// @brief The dated name, or when that shot exists as a BMP or as the PNG the converter made of
/// it, the first free one with "_2", "_3", ... before ".bmp", so that a second shot of a day
/// keeps the first.
QString FreeScreenshotFileName(const QString& imagePath, QDate date);

/// @brief The part of the client area the converter crops to: the telemetry panel and the chart
/// panel, without the input box above them and the bottom row below.
inline constexpr QRect ConverterCrop(2, 95, 660, 428);

/// @brief The converter's arguments: a PNG in 256 colours of the telemetry and chart panels,
/// with the input box's grey made transparent. `fileName` stays one argument.
QStringList ConverterArguments(const QString& fileName);

/// @brief How a save is told: "FILE saved", or when `error` says why it failed, "Could not save
/// FILE: ERROR"; FILE as the platform writes paths.
QString SaveOutcomeText(const QString& path, const QString& error);

/// @brief Saves ConverterCrop of the client area as a PNG; below `chartPanel`, a child of the
/// client area, only the window's face shows. The file is replaced only when complete. Returns
/// an empty text, or why the file could not be written.
QString SavePicture(QWidget* clientArea, const QWidget* chartPanel, const QString& path);

/// @brief Holds `Picture2`, the hidden image that always covers the client area, and saves it.
class ScreenshotExporter {
public:
    /// `clientArea` is copied; `button` (Command1) is left out of the picture; `statusLine`
    /// (Text7) tells where the file went or why it could not be written.
    ScreenshotExporter(QWidget* clientArea, QWidget* button, QLineEdit* statusLine);

    /// Resize handling of the window: `Picture2` takes the client area's size.
    void fitPicture(QSize clientSize);

    /// Click handling of Command1: copies the client area into `Picture2` without the button,
    /// saves it as a BMP named from `imagePath` and `today`, reports it in the status line and
    /// starts the converter without waiting for it. A converter that cannot be started is
    /// reported in a message box; a file that cannot be written only in the status line, and
    /// then the converter is not started.
    void SaveScreenshot(const QString& imagePath, QDate today = QDate::currentDate());

private:
    void startConverter(const QString& shownFileName);

    QWidget* clientArea_;
    QWidget* Command1_;
    QLineEdit* Text7_;
    QImage Picture2_;
};

} // namespace quorvel
