/// @brief The fonts the window and the about box were laid out with: the classic family names,
/// with substitutes that Linux has, at the pixel sizes of the layout.
#pragma once

#include <QFont>
#include <QString>

namespace quorvel {

/// @brief Maps "MS Sans Serif", "Courier New" and "Arial" to metric-compatible free fonts, for
/// systems that lack them. Safe to call more than once.
void RegisterFontSubstitutes();

/// @brief The family at a size in points as the layout was drawn: at 96 dots per inch. The
/// size is fixed in pixels because the controls' geometry is fixed in pixels, so a display with
/// another logical resolution cannot make a caption outgrow its control.
QFont LayoutFont(const QString& family, double points, bool bold = false);

} // namespace quorvel
