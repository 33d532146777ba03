/*
 * Registers free fallback families for three classic font names once per process, and builds fonts
 * whose size is set in whole pixels from points at 96 dots per inch.
 */
#include "layout_fonts.h"

#include <QStringList>

#include <cmath>

namespace quorvel {

void RegisterFontSubstitutes() {
    // The function-local static runs the lambda only on the first call, so later calls add no
    // substitutes again.
    static const bool registered = [] {
        QFont::insertSubstitutions("MS Sans Serif", QStringList{"Liberation Sans", "DejaVu Sans"});
        QFont::insertSubstitutions("Courier New",
                                   QStringList{"Liberation Mono", "DejaVu Sans Mono"});
        QFont::insertSubstitutions("Arial", QStringList{"Liberation Sans", "DejaVu Sans"});
        return true;
    }();
    (void)registered;
}

QFont LayoutFont(const QString& family, double points, bool bold) {
    constexpr double LayoutDotsPerInch = 96.0;
    constexpr double PointsPerInch = 72.0;
    QFont font(family);
    // For example, 8 points gives 8 × 96 / 72 ≈ 10.67, rounded to 11 pixels.
    font.setPixelSize(static_cast<int>(std::lround(points * LayoutDotsPerInch / PointsPerInch)));
    font.setBold(bold);
    return font;
}

} // namespace quorvel
