/// @brief Where a window opens next to another without covering it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quorvel {

/// @brief The top left corner, frame included, for a window of `size` (frame included) next to
/// the window whose frame is `beside`, within the screen's `available` area: to its right where
/// the screen has room, else to its left, else below it, else above it; where none has room, the
/// place within the screen that covers the least of it.
QPoint PlaceBeside(const QRect& beside, const QSize& size, const QRect& available);

} // namespace quorvel
