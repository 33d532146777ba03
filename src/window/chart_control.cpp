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
#include <cmath>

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

int LabelStep(int rows) {
    for (const int step : LabelSteps) {
        if (rows / step <= MaxAxisLabels) {
            return step;
        }
    }
    return LabelSteps.back();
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
}

bool ChartControl::currentCellExists() const {
    return column_ == 1 && row_ >= 1 && row_ <= rowCount();
}

void ChartControl::setData(const QString& text) {
    if (currentCellExists()) {
        values_[row_ - 1] = QLocale().toDouble(text);
    }
}

void ChartControl::setRowLabel(const QString& label) {
    if (currentCellExists()) {
        labels_[row_ - 1] = label;
    }
}

void ChartControl::draw() {
    // What the tooltips tell may change with no change of the drawn points.
    shownForm_ = form_;
    shownUnit_ = unit_;
    QList<QPointF> points;
    points.reserve(values_.size());
    for (qsizetype i = 0; i < values_.size(); ++i) {
        points.append(QPointF(static_cast<double>(i + 1), values_[i]));
    }
    if (points == shownPoints_ && labels_ == shownLabels_) {
        return;
    }
    // The axes go first: a series laid out against the old ranges clips its end markers.
    shownPoints_ = std::move(points);
    updateAxes();
    series_->replace(shownPoints_);
    if (labels_ != shownLabels_) {
        shownLabels_ = labels_;
        for (const QString& label : axisX_->categoriesLabels()) {
            axisX_->remove(label);
        }
        const int step = LabelStep(static_cast<int>(shownLabels_.size()));
        for (qsizetype i = 0; i < shownLabels_.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            if (row == 1 || row % step == 0) {
                axisX_->append(shownLabels_[i], row);
            }
        }
    }
}

QList<QPointF> ChartControl::points() const {
    return series_->points();
}

QStringList ChartControl::axisLabels() const {
    return axisX_->categoriesLabels();
}

QPoint ChartControl::pointPosition(int row) const {
    const QPointF point = series_->at(row - 1);
    return view_->mapFromScene(chart_->mapToScene(chart_->mapToPosition(point, series_)));
}

QString ChartControl::pointToolTipAt(QPoint viewportPos) const {
    qsizetype nearest = -1;
    double nearestDistance = PointReach;
    for (qsizetype i = 0; i < shownPoints_.size(); ++i) {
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
    const QString value = QString::fromStdString(
        NumberText(shownPoints_[nearest].y(), shownForm_, decimalSeparator_));
    return QStringLiteral("Frame %1: %2")
        .arg(shownLabels_.value(nearest), shownUnit_.isEmpty() ? value : value + ' ' + shownUnit_);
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
    // Room on either side for the end markers and for the last label, centred on its row.
    const double rows = static_cast<double>(std::max<qsizetype>(shownPoints_.size(), 1));
    const double margin = std::max(0.5, rows * 0.025);
    axisX_->setRange(1 - margin, rows + margin);
    series_->setPointsVisible(shownPoints_.size() <= MaxMarkedPoints);
    const auto [min, max] = ValueRange(shownPoints_);
    axisY_->setTickCount(AxisTicks);
    axisY_->setRange(min, max);
    axisY_->applyNiceNumbers();
}

} // namespace quorvel
