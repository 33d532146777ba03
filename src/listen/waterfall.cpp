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
#include <limits>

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
/// Where the keys start when no tone is known yet, and where a narrow span is centred: a usual
/// CW pitch.
constexpr double StartToneHz = 700;
/// Screen readers hear of the tone's moves in steps this large, not of every hertz.
constexpr double DescribedStepHz = 5;
/// The frequency axis is labelled at the first of these steps that gives at most
/// MaxAxisLabels labels over the span shown.
constexpr std::array<double, 5> AxisStepsHz{20, 50, 100, 200, 500};
constexpr double MaxAxisLabels = 6;
/// The tone's marks stand this far either side of it.
constexpr double MarkHalfWidthHz = 40;
/// Ticks on the edges of the plot, pixels.
constexpr int TickLength = 4;

const int HistoryLines =
    static_cast<int>(std::ceil(Waterfall::HistorySeconds / Waterfall::LineSeconds));
const int DefaultLines =
    static_cast<int>(std::ceil(Waterfall::DefaultSeconds / Waterfall::LineSeconds));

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

QString FrequencyLabel(double hz, bool withUnit) {
    const QString number = QString::number(hz, 'f', 0);
    return withUnit ? number + QStringLiteral(" Hz") : number;
}

QString TimeLabel(double secondsAgo) {
    return QStringLiteral("−%1 s").arg(secondsAgo, 0, 'f', 0);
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

Waterfall::Waterfall(QWidget* parent) : QWidget(parent), centreHz_(StartToneHz) {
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
    return {500, DefaultLines + axisHeight() + 2};
}

QSize Waterfall::minimumSizeHint() const {
    return {300, 80 + axisHeight()};
}

int Waterfall::axisHeight() const {
    return fontMetrics().height() + TickLength + 2;
}

int Waterfall::timeAxisWidth() const {
    return fontMetrics().horizontalAdvance(TimeLabel(HistorySeconds)) + TickLength + 4;
}

QRect Waterfall::plotRect() const {
    // Room at the left for the time labels, and at the right for half the last frequency label.
    const int left = timeAxisWidth();
    const int right = fontMetrics().horizontalAdvance(FrequencyLabel(TopHz, true)) / 2 + 2;
    return {left, 1, std::max(width() - left - right, 1), std::max(height() - axisHeight() - 2, 1)};
}

Waterfall::Range Waterfall::shownRange() const {
    if (spanHz_ >= TopHz) {
        return {0, TopHz};
    }
    const double centre = toneHz_ > 0 ? toneHz_ : centreHz_;
    const double low = std::clamp(centre - spanHz_ / 2, 0.0, TopHz - spanHz_);
    return {low, low + spanHz_};
}

double Waterfall::shownSeconds() const {
    return std::min(plotRect().height(), HistoryLines) * LineSeconds;
}

double Waterfall::frequencyAt(int x) const {
    const QRect plot = plotRect();
    const Range range = shownRange();
    const double hz = range.lowHz + static_cast<double>(x - plot.left()) / plot.width() *
                                        (range.highHz - range.lowHz);
    return std::clamp(hz, cw::MorseDecoder::MinToneHz, cw::MorseDecoder::MaxToneHz);
}

int Waterfall::xOf(double hz) const {
    const QRect plot = plotRect();
    const Range range = shownRange();
    return plot.left() + static_cast<int>(std::lround((hz - range.lowHz) /
                                                      (range.highHz - range.lowHz) * plot.width()));
}

void Waterfall::clear() {
    image_ = QImage();
    binHz_ = 0;
    topLine_ = -1;
    topDb_.clear();
    haveFloor_ = false;
    toneHz_ = 0;
    toneByHand_ = false;
    describe();
    update();
}

void Waterfall::setSpan(double hz) {
    const double span = std::clamp(hz, 2 * MarkHalfWidthHz, TopHz);
    if (span == spanHz_) {
        return;
    }
    spanHz_ = span;
    describe();
    update();
}

void Waterfall::addRows(const std::vector<cw::SpectrumRow>& rows) {
    for (const cw::SpectrumRow& row : rows) {
        if (!row.power.empty() && row.binHz > 0) {
            addRow(row);
        }
    }
    if (!rows.empty()) {
        update();
    }
}

void Waterfall::addRow(const cw::SpectrumRow& row) {
    const int bins = std::min(static_cast<int>(row.power.size()),
                              static_cast<int>(std::ceil(TopHz / row.binHz)) + 1);
    if (image_.isNull() || image_.width() != bins || binHz_ != row.binHz) {
        image_ = QImage(bins, HistoryLines, QImage::Format_RGB32);
        image_.fill(Qt::black);
        binHz_ = row.binHz;
        topLine_ = -1;
    }
    const double noise = MedianDb(row.power);
    floorDb_ = haveFloor_ ? floorDb_ + FloorFollow * (noise - floorDb_) : noise;
    haveFloor_ = true;

    // A row of a later line moves the picture down by the lines since the last one; silence
    // between them stays black, so that the marks keep telling the time.
    const auto line = static_cast<long long>(std::floor(row.time / LineSeconds));
    if (line > topLine_) {
        const auto lineBytes = static_cast<std::size_t>(image_.bytesPerLine());
        const int moved = static_cast<int>(std::min<long long>(line - topLine_, HistoryLines));
        std::memmove(image_.bits() + lineBytes * static_cast<std::size_t>(moved), image_.bits(),
                     lineBytes * static_cast<std::size_t>(HistoryLines - moved));
        for (int y = 0; y < moved; ++y) {
            std::fill_n(reinterpret_cast<QRgb*>(image_.scanLine(y)), bins, qRgb(0, 0, 0));
        }
        topLine_ = line;
        topDb_.assign(static_cast<std::size_t>(bins), -std::numeric_limits<float>::infinity());
    }
    // The top line shows each bin's strongest moment within it, so that a short dot stands out.
    auto* top = reinterpret_cast<QRgb*>(image_.scanLine(0));
    for (int k = 0; k < bins; ++k) {
        float& db = topDb_[static_cast<std::size_t>(k)];
        db = std::max(db, row.power[static_cast<std::size_t>(k)]);
        top[k] = Colour((db - floorDb_ + BelowFloorDb) / RangeDb);
    }
}

void Waterfall::setTone(double hz, bool byHand) {
    if (hz == toneHz_ && byHand == toneByHand_) {
        return;
    }
    toneHz_ = hz;
    toneByHand_ = byHand;
    if (hz > 0) {
        centreHz_ = hz;
    }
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
    const QString span =
        spanHz_ >= TopHz
            ? QStringLiteral("Spectrum from 0 to 3000 Hz")
            : QStringLiteral("Spectrum of %1 Hz around the tone").arg(spanHz_, 0, 'f', 0);
    const QString description =
        QStringLiteral("%1, the newest moment at the top. %2. Click a signal, or use the arrow "
                       "keys, to set the tone by hand.")
            .arg(span, tone);
    // Screen readers hear of a change; the tracked tone wanders by a hertz now and then.
    if (description != accessibleDescription()) {
        setAccessibleDescription(description);
    }
}

void Waterfall::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect plot = plotRect();
    const Range range = shownRange();
    painter.fillRect(rect(), palette().window());
    painter.fillRect(plot, Qt::black);
    if (!image_.isNull()) {
        // Bin k is centred on k * binHz; one picture line a pixel, the newest at the top.
        const double lines = std::min(plot.height(), image_.height());
        const QRectF source((range.lowHz / binHz_) + 0.5, 0, (range.highHz - range.lowHz) / binHz_,
                            lines);
        const QRectF target(plot.left(), plot.top(), plot.width(), lines);
        painter.save();
        painter.setClipRect(plot);
        painter.drawImage(target, image_, source);
        painter.restore();
    }
    paintFrequencyAxis(painter, plot, range);
    paintTimeMarks(painter, plot);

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

void Waterfall::paintFrequencyAxis(QPainter& painter, const QRect& plot, Range range) const {
    const double span = range.highHz - range.lowHz;
    const double step = *std::find_if(AxisStepsHz.begin(), AxisStepsHz.end() - 1,
                                      [span](double s) { return span / s <= MaxAxisLabels; });
    const double last = std::floor(range.highHz / step) * step;
    painter.setPen(palette().color(QPalette::WindowText));
    const int axisTop = plot.bottom() + 1;
    for (double hz = std::ceil(range.lowHz / step) * step; hz <= last; hz += step) {
        const int x = xOf(hz);
        painter.drawLine(x, axisTop, x, axisTop + TickLength - 1);
        const QString label = FrequencyLabel(hz, hz == last);
        const int labelWidth = fontMetrics().horizontalAdvance(label);
        // A label never runs past either edge of the widget.
        const int left = std::clamp(x - labelWidth / 2 - 1, 0, width() - labelWidth - 2);
        painter.drawText(QRect(left, axisTop + TickLength, labelWidth + 2, fontMetrics().height()),
                         Qt::AlignCenter, label);
    }
}

void Waterfall::paintTimeMarks(QPainter& painter, const QRect& plot) const {
    const int linesPerMark = static_cast<int>(std::lround(MarkSeconds / LineSeconds));
    const int height = fontMetrics().height();
    for (int y = linesPerMark, mark = 1; y < std::min(plot.height(), HistoryLines);
         y += linesPerMark, ++mark) {
        const int at = plot.top() + y;
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawLine(plot.left() - TickLength, at, plot.left() - 1, at);
        painter.drawText(QRect(0, at - height / 2, plot.left() - TickLength - 2, height),
                         Qt::AlignRight | Qt::AlignVCenter, TimeLabel(mark * MarkSeconds));
        // A short mark inside the picture too, where the eye follows a trace.
        painter.setPen(QColor(160, 160, 160));
        painter.drawLine(plot.left(), at, plot.left() + TickLength - 1, at);
        painter.drawLine(plot.right() - TickLength + 1, at, plot.right(), at);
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
