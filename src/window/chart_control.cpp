#include "chart_control.h"

#include "number_text.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace quorvel {
namespace {

/// The chart cuts a row label short when it is wider than half the distance to its neighbour;
/// this many labels leave room for three digits.
constexpr int MaxAxisLabels = 12;
/// Beyond this many frames the markers would merge into a thick line; the line alone reads
/// better.
constexpr qsizetype MaxMarkedPoints = 40;
/// Value grid lines to aim for; the axis may round to a nearby count for round numbers.
constexpr int AxisTicks = 6;
constexpr std::array<int, 7> LabelSteps{1, 2, 5, 10, 20, 25, 50};
/// How close, in pixels, the pointer must come to a point for its tooltip.
constexpr int PointReach = 8;

/// Times of day are wider than frame numbers: fewer of them fit under the chart.
constexpr int MaxTimeLabels = 7;
constexpr std::int64_t Minute = 60;
constexpr std::int64_t Hour = 60 * Minute;
constexpr std::int64_t Day = 24 * Hour;
/// Round steps between time labels, in seconds; longer spans step in whole days.
constexpr std::array<std::int64_t, 18> TimeSteps{
    1,      2,          5,          10,          15,          30,
    Minute, 2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute,
    Hour,   2 * Hour,   3 * Hour,   6 * Hour,    12 * Hour,   Day};
/// The room either side of a single point in time, in seconds.
constexpr double LonePointMargin = 30;

int LabelStep(int rows) {
    for (const int step : LabelSteps) {
        if (rows / step <= MaxAxisLabels) {
            return step;
        }
    }
    return LabelSteps.back();
}

std::int64_t TimeStep(double span) {
    for (const std::int64_t step : TimeSteps) {
        if (span / static_cast<double>(step) <= MaxTimeLabels) {
            return step;
        }
    }
    return static_cast<std::int64_t>(std::ceil(span / MaxTimeLabels / Day)) * Day;
}

/// A label under the chart for a time at a multiple of `step`: as precise as the step needs,
/// the date only where the labels cross midnight or step in days. An offset keeps its own form.
QString TimeLabel(ReceptionTime time, std::int64_t step, bool acrossDays) {
    const std::string text = TimeText(time);
    if (time.kind == ReceptionTime::Kind::Offset) {
        return QString::fromStdString(text);
    }
    // "2026-12-13T10:22:05Z"
    const auto part = [&text](std::size_t from, std::size_t length) {
        return QString::fromStdString(text.substr(from, length));
    };
    if (step >= Day) {
        return part(0, 10);
    }
    const QString clock = step < Minute ? part(11, 8) : part(11, 5);
    return acrossDays ? part(5, 5) + ' ' + clock : clock;
}

/// The value range with some air above and below, so no point sits on the plot's edge; a flat
/// line gets a range around its value.
std::pair<double, double> ValueRange(const QList<QPointF>& points) {
    if (points.isEmpty()) {
        return {0.0, 1.0};
    }
    const auto [low, high] =
        std::minmax_element(points.begin(), points.end(),
                            [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    double min = low->y();
    double max = high->y();
    if (max == min) {
        const double pad = min == 0 ? 1.0 : std::abs(min) * 0.1;
        return {min - pad, max + pad};
    }
    // The margin may reach below zero: a marker on the plot's edge would be cut in half.
    const double pad = (max - min) * 0.08;
    return {min - pad, max + pad};
}

} // namespace

ChartControl::ChartControl(QWidget* parent)
    : QWidget(parent), view_(new QChartView(this)), chart_(new QChart), series_(new QLineSeries),
      axisX_(new QCategoryAxis), axisY_(new QValueAxis) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    chart_->legend()->hide();
    chart_->setBackgroundRoundness(0);
    chart_->setMargins(QMargins(4, 6, 10, 2));
    chart_->setLocalizeNumbers(true);
    // Axis numbers in the user's notation, without group separators that a decimal-comma
    // locale would write as points.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    chart_->setLocale(locale);
    decimalSeparator_ = locale.decimalPoint().toStdString();

    QPen pen(QColor(0, 90, 170));
    pen.setWidthF(1.5);
    series_->setPen(pen);
    series_->setMarkerSize(6);
    chart_->addSeries(series_);

    axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisX_->setRange(0.5, 1.5);
    axisY_->setLabelFormat("%.6g");
    axisY_->setRange(0.0, 1.0);
    chart_->addAxis(axisX_, Qt::AlignBottom);
    chart_->addAxis(axisY_, Qt::AlignLeft);
    series_->attachAxis(axisX_);
    series_->attachAxis(axisY_);

    view_->setChart(chart_);
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setFrameShape(QFrame::NoFrame);
    // Nothing in the chart reacts to keys: the keyboard passes it by.
    view_->setFocusPolicy(Qt::NoFocus);
    // Partial updates leave halves of the end markers behind: they lie outside the line's
    // bounding rectangle. The view is small, so repainting it whole costs little.
    view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    view_->viewport()->installEventFilter(this);
}

QWidget* ChartControl::viewport() const {
    return view_->viewport();
}

void ChartControl::setRowCount(int rows) {
    const auto size = static_cast<qsizetype>(std::max(rows, 0));
    values_.resize(size);
    labels_.resize(size);
    times_.resize(size);
}

bool ChartControl::currentCellExists() const {
    return column_ == 1 && row_ >= 1 && row_ <= rowCount();
}

void ChartControl::setData(double value) {
    if (currentCellExists()) {
        values_[row_ - 1] = value;
    }
}

void ChartControl::setRowLabel(const QString& label) {
    if (currentCellExists()) {
        labels_[row_ - 1] = label;
    }
}

void ChartControl::setRowTime(const std::optional<ReceptionTime>& time) {
    if (currentCellExists()) {
        times_[row_ - 1] = time;
    }
}

bool ChartControl::hasRowTimes() const {
    return std::any_of(times_.begin(), times_.end(),
                       [](const std::optional<ReceptionTime>& time) { return time.has_value(); });
}

ChartControl::Layout ChartControl::rowLayout() const {
    Layout layout;
    for (qsizetype i = 0; i < values_.size(); ++i) {
        layout.points.append(QPointF(static_cast<double>(i + 1), values_[i]));
        layout.rows.append(i);
    }
    const int step = LabelStep(static_cast<int>(labels_.size()));
    for (qsizetype i = 0; i < labels_.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        if (row == 1 || row % step == 0) {
            layout.tickLabels.append(labels_[i]);
            layout.tickValues.append(row);
        }
    }
    // Room on either side for the end markers and for the last label, centred on its row.
    const double rows = static_cast<double>(std::max<qsizetype>(values_.size(), 1));
    const double margin = std::max(0.5, rows * 0.025);
    layout.axisMin = 1 - margin;
    layout.axisMax = rows + margin;
    return layout;
}

ChartControl::Layout ChartControl::timeLayout() const {
    Layout layout;
    const auto first = std::find_if(times_.begin(), times_.end(),
                                    [](const auto& time) { return time.has_value(); });
    const ReceptionTime::Kind kind = (*first)->kind;
    for (qsizetype i = 0; i < values_.size(); ++i) {
        if (times_[i] && times_[i]->kind == kind) {
            layout.points.append(
                QPointF(static_cast<double>(times_[i]->seconds.count()), values_[i]));
            layout.rows.append(i);
        }
    }
    const auto [low, high] =
        std::minmax_element(layout.points.begin(), layout.points.end(),
                            [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    const double span = high->x() - low->x();
    const double margin = span > 0 ? std::max(1.0, span * 0.04) : LonePointMargin;
    layout.axisMin = low->x() - margin;
    layout.axisMax = high->x() + margin;

    const std::int64_t step = TimeStep(layout.axisMax - layout.axisMin);
    const auto stepSize = static_cast<double>(step);
    // An offset counts from the start of the recording: none lies before it.
    const double firstTick = std::max(std::ceil(layout.axisMin / stepSize) * stepSize,
                                      kind == ReceptionTime::Kind::Offset ? 0.0 : layout.axisMin);
    const double lastTick = std::floor(layout.axisMax / stepSize) * stepSize;
    const bool acrossDays = std::floor(firstTick / Day) != std::floor(lastTick / Day);
    for (double tick = firstTick; tick <= lastTick; tick += stepSize) {
        const auto seconds = std::chrono::seconds(static_cast<std::int64_t>(tick));
        layout.tickLabels.append(TimeLabel({kind, seconds}, step, acrossDays));
        layout.tickValues.append(tick);
    }
    return layout;
}

void ChartControl::draw() {
    // What the tooltips tell may change with no change of the drawn points.
    shownForm_ = form_;
    shownUnit_ = unit_;
    shownLabels_ = labels_;
    shownTimes_ = times_;
    shownAgainstTime_ = againstTime_ && hasRowTimes();
    Layout layout = shownAgainstTime_ ? timeLayout() : rowLayout();
    if (layout == shown_) {
        return;
    }
    const bool newTicks =
        layout.tickLabels != shown_.tickLabels || layout.tickValues != shown_.tickValues;
    // The axes go first: a series laid out against the old ranges clips its end markers.
    shown_ = std::move(layout);
    updateAxes();
    series_->replace(shown_.points);
    if (newTicks) {
        for (const QString& label : axisX_->categoriesLabels()) {
            axisX_->remove(label);
        }
        for (qsizetype i = 0; i < shown_.tickLabels.size(); ++i) {
            axisX_->append(shown_.tickLabels[i], shown_.tickValues[i]);
        }
    }
}

QList<QPointF> ChartControl::points() const {
    return series_->points();
}

QStringList ChartControl::axisLabels() const {
    return axisX_->categoriesLabels();
}

QPoint ChartControl::pointPosition(int n) const {
    const QPointF point = series_->at(n - 1);
    return view_->mapFromScene(chart_->mapToScene(chart_->mapToPosition(point, series_)));
}

QString ChartControl::pointToolTipAt(QPoint viewportPos) const {
    qsizetype nearest = -1;
    double nearestDistance = PointReach;
    for (qsizetype i = 0; i < shown_.points.size(); ++i) {
        const double distance =
            QLineF(pointPosition(static_cast<int>(i) + 1), viewportPos).length();
        if (distance <= nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    if (nearest < 0) {
        return {};
    }
    const qsizetype row = shown_.rows[nearest];
    QString frame = shownLabels_.value(row);
    if (const std::optional<ReceptionTime> time = shownTimes_.value(row)) {
        frame += " at " + QString::fromStdString(TimeText(*time));
    }
    const QString value = QString::fromStdString(
        NumberText(shown_.points[nearest].y(), shownForm_, decimalSeparator_));
    return QStringLiteral("Frame %1: %2")
        .arg(frame, shownUnit_.isEmpty() ? value : value + ' ' + shownUnit_);
}

bool ChartControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const QString tip = pointToolTipAt(help->pos()); !tip.isEmpty()) {
            // Shown while the pointer stays near the point; elsewhere the chart's own tooltip.
            const QRect near(help->pos() - QPoint(PointReach, PointReach),
                             QSize(2 * PointReach, 2 * PointReach));
            QToolTip::showText(help->globalPos(), tip, view_->viewport(), near);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChartControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        axisX_->setLabelsFont(font());
        axisY_->setLabelsFont(font());
    }
    QWidget::changeEvent(event);
}

void ChartControl::updateAxes() {
    axisX_->setRange(shown_.axisMin, shown_.axisMax);
    series_->setPointsVisible(shown_.points.size() <= MaxMarkedPoints);
    const auto [min, max] = ValueRange(shown_.points);
    axisY_->setTickCount(AxisTicks);
    axisY_->setRange(min, max);
    axisY_->applyNiceNumbers();
}

} // namespace quorvel
