/// @brief The about box `Info`: title, author, version, contact lines, a picture of the
/// satellite and the warranty disclaimer.
#pragma once

#include <QDialog>
#include <QImage>

namespace quorvel {

/// The project's version, set in the build.
inline constexpr char ProgramVersion[] = QUORVEL_VERSION;
inline constexpr char ProgramDate[] = "06 Oct 2018";

/// @brief "Version 0.1    (06 Oct 2018)".
QString VersionLine();

/// @brief The picture of `Image1`: the mother and daughter units joined by their tether, in
/// greyscale, 300 x 207 pixels, painted by the program.
QImage SatellitePicture();

/// @brief The about box: a fixed white window with its elements where the layout puts them.
/// Closing it only hides it.
class Info : public QDialog {
    Q_OBJECT

public:
    explicit Info(QWidget* parent = nullptr);
};

/// @brief Shows the about box of `owner` without blocking it: the first call creates it
/// centred on `owner`'s screen, later calls bring the same window back to the front.
Info* ShowInfo(QWidget* owner);

} // namespace quorvel
