#include "waterfall.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace quorvel {
namespace {

/// Colours run from the noise floor to this far above it.
constexpr double RangeDb = 36;
/// ... starting this far below it, so that the noise shows as a dark blue texture.
constexpr double BelowFloorDb = 6;
/// Each row moves the floor this share of the way to its own noise level.
constexpr double FloorFollow = 0.05;
/// The keys that move the tone, and by how much: the arrows in small steps, Page Up and Page
/// Down in large ones.
struct ToneKey {
    int key;
    double stepHz;
};
constexpr std::array<ToneKey, 4> ToneKeys{{
    {Qt::Key_Left, -10},
    {Qt::Key_Right, 10},
    {Qt::Key_PageDown, -100},
    {Qt::Key_PageUp, 100},
}};
/// Where the keys start when no tone is known yet: a usual CW pitch.
constexpr double StartToneHz = 700;
/// Screen readers hear of the tone's moves in steps this large, not of every hertz.
constexpr double DescribedStepHz = 5;
constexpr double AxisStepHz = 500;
/// The tone's marks stand this far either side of it.
constexpr double MarkHalfWidthHz = 40;

const QColor TrackedColour(255, 64, 64);
const QColor ByHandColour(255, 176, 0);

/// Black through blue, cyan and yellow to white: the familiar waterfall palette.
QRgb Colour(double level) {
    struct Stop {
        double at;
        int r, g, b;
    };
    static constexpr std::array<Stop, 5> Stops{{
        {0.0, 0, 0, 0},
        {0.3, 0, 0, 160},
        {0.55, 0, 170, 220},
        {0.8, 255, 230, 0},
        {1.0, 255, 255, 255},
    }};
    level = std::clamp(level, 0.0, 1.0);
    std::size_t i = 1;
    while (i + 1 < Stops.size() && level > Stops[i].at) {
        ++i;
    }
    const Stop& a = Stops[i - 1];
    const Stop& b = Stops[i];
    const double t = (level - a.at) / (b.at - a.at);
    const auto mix = [t](int from, int to) { return static_cast<int>(from + t * (to - from)); };
    return qRgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

/// The last label of the frequency axis carries the unit.
QString AxisLabel(double hz) {
    const QString number = QString::number(hz, 'f', 0);
    return hz >= Waterfall::TopHz ? number + QStringLiteral(" Hz") : number;
}

/// The row's noise level: its median bin, which a few tones cannot move.
double MedianDb(std::vector<float> power) {
    const auto middle = power.begin() + static_cast<std::ptrdiff_t>(power.size() / 2);
    std::nth_element(power.begin(), middle, power.end());
    return *middle;
}

/// Screen readers take the waterfall for a chart, which it is: power over frequency and time.
QAccessibleInterface* AccessibleWaterfall(const QString& className, QObject* object) {
    if (className == QLatin1String(Waterfall::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Chart);
    }
    return nullptr;
}

} // namespace

Waterfall::Waterfall(QWidget* parent) : QWidget(parent) {
    static const bool accessible = [] {
        QAccessible::installFactory(AccessibleWaterfall);
        return true;
    }();
    static_cast<void>(accessible);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Waterfall"));
    setCursor(Qt::CrossCursor);
    setToolTip(QStringLiteral("Click a signal to decode that tone"));
    clear();
}

QSize Waterfall::sizeHint() const {
    return {500, HistoryRows + axisHeight() + 2};
}

QSize Waterfall::minimumSizeHint() const {
    return {300, 80 + axisHeight()};
}

int Waterfall::axisHeight() const {
    return fontMetrics().height() + 6;
}

QRect Waterfall::plotRect() const {
    // Room at the sides for half the first and the last axis label.
    const int left = fontMetrics().horizontalAdvance(AxisLabel(0)) / 2 + 2;
    const int right = fontMetrics().horizontalAdvance(AxisLabel(TopHz)) / 2 + 2;
    return {left, 1, std::max(width() - left - right, 1), std::max(height() - axisHeight() - 2, 1)};
}

double Waterfall::frequencyAt(int x) const {
    const QRect plot = plotRect();
    const double hz = static_cast<double>(x - plot.left()) / plot.width() * TopHz;
    return std::clamp(hz, cw::MorseDecoder::MinToneHz, cw::MorseDecoder::MaxToneHz);
}

int Waterfall::xOf(double hz) const {
    const QRect plot = plotRect();
    return plot.left() + static_cast<int>(std::lround(hz / TopHz * plot.width()));
}

void Waterfall::clear() {
    image_ = QImage();
    binHz_ = 0;
    haveFloor_ = false;
    toneHz_ = 0;
    toneByHand_ = false;
    describe();
    update();
}

void Waterfall::addRows(const std::vector<cw::SpectrumRow>& rows) {
    for (const cw::SpectrumRow& row : rows) {
        if (row.power.empty() || row.binHz <= 0) {
            continue;
        }
        const int bins = std::min(static_cast<int>(row.power.size()),
                                  static_cast<int>(std::ceil(TopHz / row.binHz)) + 1);
        if (image_.isNull() || image_.width() != bins || binHz_ != row.binHz) {
            image_ = QImage(bins, HistoryRows, QImage::Format_RGB32);
            image_.fill(Qt::black);
            binHz_ = row.binHz;
        }
        const double noise = MedianDb(row.power);
        floorDb_ = haveFloor_ ? floorDb_ + FloorFollow * (noise - floorDb_) : noise;
        haveFloor_ = true;
        // The picture moves down a row; the new one goes on top.
        const auto lineBytes = static_cast<std::size_t>(image_.bytesPerLine());
        std::memmove(image_.bits() + lineBytes, image_.bits(),
                     lineBytes * static_cast<std::size_t>(HistoryRows - 1));
        auto* top = reinterpret_cast<QRgb*>(image_.scanLine(0));
        for (int k = 0; k < bins; ++k) {
            const double db = row.power[static_cast<std::size_t>(k)];
            top[k] = Colour((db - floorDb_ + BelowFloorDb) / RangeDb);
        }
    }
    if (!rows.empty()) {
        update();
    }
}

void Waterfall::setTone(double hz, bool byHand) {
    if (hz == toneHz_ && byHand == toneByHand_) {
        return;
    }
    toneHz_ = hz;
    toneByHand_ = byHand;
    describe();
    update();
}

void Waterfall::describe() {
    const QString tone =
        toneHz_ <= 0
            ? QStringLiteral("No tone found yet")
            : QStringLiteral("%1 the tone at %2 Hz")
                  .arg(toneByHand_ ? QStringLiteral("Decoding, set by hand,")
                                   : QStringLiteral("Tracking"))
                  .arg(std::lround(toneHz_ / DescribedStepHz) * DescribedStepHz, 0, 'f', 0);
    const QString description =
        QStringLiteral("Spectrum from 0 to 3000 Hz. %1. Click a signal, or use the arrow keys, "
                       "to set the tone by hand.")
            .arg(tone);
    // Screen readers hear of a change; the tracked tone wanders by a hertz now and then.
    if (description != accessibleDescription()) {
        setAccessibleDescription(description);
    }
}

void Waterfall::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect plot = plotRect();
    painter.fillRect(rect(), palette().window());
    painter.fillRect(plot, Qt::black);
    if (!image_.isNull()) {
        // Bin k is centred on k * binHz: the picture spans from half a bin below 0 Hz.
        const double spanHz = image_.width() * binHz_;
        const QRectF target(plot.left() - 0.5 * binHz_ / TopHz * plot.width(), plot.top(),
                            spanHz / TopHz * plot.width(), plot.height());
        painter.save();
        painter.setClipRect(plot);
        painter.drawImage(target, image_);
        painter.restore();
    }

    // The frequency axis.
    painter.setPen(palette().color(QPalette::WindowText));
    const int axisTop = plot.bottom() + 1;
    for (double hz = 0; hz <= TopHz; hz += AxisStepHz) {
        const int x = xOf(hz);
        painter.drawLine(x, axisTop, x, axisTop + 3);
        const QString label = AxisLabel(hz);
        const int labelWidth = fontMetrics().horizontalAdvance(label);
        painter.drawText(
            QRect(x - labelWidth / 2 - 1, axisTop + 3, labelWidth + 2, fontMetrics().height()),
            Qt::AlignCenter, label);
    }

    if (toneHz_ > 0) {
        const QColor colour = toneByHand_ ? ByHandColour : TrackedColour;
        const int x = xOf(toneHz_);
        // Lines either side of the tone, so that its trace stays in view between them.
        const int half = std::max(xOf(toneHz_ + MarkHalfWidthHz) - x, 3);
        painter.setPen(QPen(colour, 1, toneByHand_ ? Qt::DashLine : Qt::SolidLine));
        painter.drawLine(x - half, plot.top() + 8, x - half, plot.bottom());
        painter.drawLine(x + half, plot.top() + 8, x + half, plot.bottom());
        // A notch at the top that stays visible over any signal.
        QPainterPath notch;
        notch.moveTo(x - 5, plot.top());
        notch.lineTo(x + 5, plot.top());
        notch.lineTo(x, plot.top() + 8);
        notch.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(notch, colour);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(plot.adjusted(0, 0, -1, -1));
    }
}

void Waterfall::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && plotRect().contains(event->position().toPoint())) {
        emit toneChosen(frequencyAt(event->position().toPoint().x()));
        return;
    }
    QWidget::mousePressEvent(event);
}

void Waterfall::keyPressEvent(QKeyEvent* event) {
    const auto key = std::find_if(ToneKeys.begin(), ToneKeys.end(),
                                  [event](const ToneKey& k) { return k.key == event->key(); });
    if (key == ToneKeys.end()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const double from = toneHz_ > 0 ? toneHz_ : StartToneHz;
    emit toneChosen(
        std::clamp(from + key->stepHz, cw::MorseDecoder::MinToneHz, cw::MorseDecoder::MaxToneHz));
}

} // namespace quorvel
