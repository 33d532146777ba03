/// @brief The chart of one channel over all frames of its kind: a table of rows, one value, one
/// label and the time the frame was received per row, drawn as a single series against the rows
/// or against their times.
#pragma once

#include "channel_map.h"
#include "log_lines.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>

class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace quorvel {

/// @brief A one-column data grid behind a line chart. Callers fill it cell by cell (row count,
/// current row and column, cell value, row label and time); draw() then hands the series every
/// point at once, so the scene is rebuilt once per chart instead of once per cell.
class ChartControl : public QWidget {
    Q_OBJECT

public:
    explicit ChartControl(QWidget* parent = nullptr);

    /// Negative counts give no rows.
    void setRowCount(int rows);
    int rowCount() const { return static_cast<int>(values_.size()); }

    /// Rows and columns count from 1; only column 1 exists.
    void setRow(int row) { row_ = row; }
    void setColumn(int column) { column_ = column; }

    /// A cell outside the grid is ignored, here and below.
    void setData(double value);
    void setRowLabel(const QString& label);
    /// When the row's frame was received; nothing when that is not known.
    void setRowTime(const std::optional<ReceptionTime>& time);
    /// Whether draw() runs the chart against the rows' times instead of the rows. Rows without a
    /// time, or with a time of the other kind than the first row's (UTC or an offset into a
    /// recording), are then left out; without any row with a time it runs against the rows.
    void setAgainstTime(bool againstTime) { againstTime_ = againstTime; }
    /// Whether some row has a time to run the chart against.
    bool hasRowTimes() const;
    /// Whether the chart draw() drew last runs against time.
    bool runsAgainstTime() const { return shownAgainstTime_; }
    /// How the point tooltips write a value, as the channel's value box does, and the unit
    /// they give after it (empty for none).
    void setValueFormat(TextForm form, const QString& unit) {
        form_ = form;
        unit_ = unit;
    }

    /// Shows what the grid holds. Does nothing when the grid equals what is already shown.
    void draw();

    /// The points the chart draws: row n at x = n, or against time at x = its time in seconds
    /// (since 1970-01-01T00:00:00Z, or since the start of the recording).
    QList<QPointF> points() const;
    /// The labels written under the chart: the first row's and every so many after it, or
    /// against time, times of day (or offsets) at round steps.
    QStringList axisLabels() const;
    /// Where point n (1 to the number of points) is drawn in the viewport.
    QPoint pointPosition(int n) const;

    /// "Frame 3: 7.34 V", or "Frame 3 at 2026-12-13T10:22:05Z: 7.34 V" when its time is known,
    /// for a shown point within a few pixels of this point of the chart's viewport, the nearest
    /// one if several are; empty when none is.
    QString pointToolTipAt(QPoint viewportPos) const;
    /// The widget the chart is drawn on, where the mouse points.
    QWidget* viewport() const;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// What the chart shows: its points, the row each came from, and the axis under them.
    struct Layout {
        QList<QPointF> points;
        QList<qsizetype> rows;
        QStringList tickLabels;
        QList<double> tickValues;
        double axisMin = 0.5;
        double axisMax = 1.5;
        friend bool operator==(const Layout&, const Layout&) = default;
    };

    bool currentCellExists() const;
    Layout rowLayout() const;
    Layout timeLayout() const;
    void updateAxes();

    QList<double> values_;
    QStringList labels_;
    QList<std::optional<ReceptionTime>> times_;
    TextForm form_ = TextForm::GeneralNumber;
    QString unit_;
    bool againstTime_ = false;
    int row_ = 1;
    int column_ = 1;

    Layout shown_;
    bool shownAgainstTime_ = false;
    /// The labels and times of the shown rows, which the tooltips give.
    QStringList shownLabels_;
    QList<std::optional<ReceptionTime>> shownTimes_;
    TextForm shownForm_ = TextForm::GeneralNumber;
    QString shownUnit_;
    std::string decimalSeparator_;

    QChartView* view_;
    QChart* chart_;
    QLineSeries* series_;
    QCategoryAxis* axisX_;
    QValueAxis* axisY_;
};

} // namespace quorvel
