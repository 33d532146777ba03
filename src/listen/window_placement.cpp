#include "window_placement.h"

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

/// Between the two windows, pixels.
constexpr int Gap = 8;

long long Area(const QRect& rect) {
    return rect.isEmpty() ? 0 : static_cast<long long>(rect.width()) * rect.height();
}

} // namespace

QPoint PlaceBeside(const QRect& beside, const QSize& size, const QRect& available) {
    const std::array<QPoint, 4> wanted{
        QPoint(beside.right() + 1 + Gap, beside.top()),
        QPoint(beside.left() - Gap - size.width(), beside.top()),
        QPoint(beside.left(), beside.bottom() + 1 + Gap),
        QPoint(beside.left(), beside.top() - Gap - size.height()),
    };
    // Each place moved into the screen as far as needed; the first that then covers nothing of
    // the other window wins, or the one that covers least.
    QPoint best;
    long long bestCovered = -1;
    for (const QPoint& place : wanted) {
        const QPoint inside(
            std::clamp(place.x(), available.left(),
                       std::max(available.left(), available.right() + 1 - size.width())),
            std::clamp(place.y(), available.top(),
                       std::max(available.top(), available.bottom() + 1 - size.height())));
        const long long covered = Area(QRect(inside, size).intersected(beside));
        if (bestCovered < 0 || covered < bestCovered) {
            best = inside;
            bestCovered = covered;
        }
        if (covered == 0) {
            break;
        }
    }
    return best;
}

} // namespace quorvel
