#include "chart_control.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel {
namespace {

/// About as many row labels as fit under the plot without touching each other.
constexpr int MaxAxisLabels = 20;
constexpr std::array<int, 7> LabelSteps{1, 2, 5, 10, 20, 25, 50};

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
    chart_->setLocale(QLocale());

    QPen pen(QColor(0, 90, 170));
    pen.setWidthF(1.5);
    series_->setPen(pen);
    series_->setPointsVisible(true);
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
    // Partial updates leave halves of the end markers behind: they lie outside the line's
    // bounding rectangle. The view is small, so repainting it whole costs little.
    view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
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

void ChartControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        axisX_->setLabelsFont(font());
        axisY_->setLabelsFont(font());
    }
    QWidget::changeEvent(event);
}

void ChartControl::updateAxes() {
    axisX_->setRange(0.5, static_cast<double>(std::max<qsizetype>(shownPoints_.size(), 1)) + 0.5);
    const auto [min, max] = ValueRange(shownPoints_);
    axisY_->setRange(min, max);
    axisY_->applyNiceNumbers();
}

} // namespace quorvel
