/// @brief The "S" button's work: a dated BMP of the window's client area, handed to the outside
/// converter nconvert, which crops it to the telemetry and chart panels as a PNG.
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

/// @brief Holds `Picture2`, the hidden image that always covers the client area, and saves it.
class ScreenshotExporter {
public:
    /// `clientArea` is copied; `button` (Command1) is left out of the picture; `statusLine`
    /// (Text7) tells where the file went or why it could not be written.
    ScreenshotExporter(QWidget* clientArea, QWidget* button, QLineEdit* statusLine);

    /// Resize handling of the window: `Picture2` takes the client area's size.
    void fitPicture(QSize clientSize);
    const QImage& picture() const { return Picture2_; }

    /// Click handling of Command1: copies the client area into `Picture2` without the button,
    /// saves it as a BMP named from `imagePath` and `today`, reports it in the status line and
    /// starts the converter without waiting for it. A converter that cannot be started is
    /// reported in a message box; a file that cannot be written only in the status line, and
    /// then the converter is not started.
    void SaveScreenshot(const QString& imagePath, QDate today = QDate::currentDate());

private:
    void copyClientArea();
    void startConverter(const QString& shownFileName);

    QWidget* clientArea_;
    QWidget* Command1_;
    QLineEdit* Text7_;
    QImage Picture2_;
};

} // namespace quorvel
