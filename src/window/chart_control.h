/// @brief The chart of one channel over all frames of its kind: a table of rows, one value and
/// one label per row, drawn as a single series.
#pragma once

#include "channel_map.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>

class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace quorvel {

/// @brief A one-column data grid behind a line chart. Callers fill it cell by cell (row count,
/// current row and column, cell data from text, row label); draw() then hands the series every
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

    /// Reads the text as a number in the user's locale; a cell outside the grid is ignored.
    void setData(const QString& text);
    void setRowLabel(const QString& label);
    /// How the point tooltips write a value, as the channel's value box does, and the unit
    /// they give after it (empty for none).
    void setValueFormat(TextForm form, const QString& unit) {
        form_ = form;
        unit_ = unit;
    }

    /// Shows what the grid holds. Does nothing when the grid equals what is already shown.
    void draw();

    /// The points the chart draws, row n at x = n.
    QList<QPointF> points() const;
    /// The row labels written under the chart: the first row's and every so many after it.
    QStringList axisLabels() const;
    /// Where the point of a row (1 to the number of points) is drawn in the viewport.
    QPoint pointPosition(int row) const;

    /// "Frame 3: 7.34 V" for a shown point within a few pixels of this point of the chart's
    /// viewport, the nearest one if several are; empty when none is.
    QString pointToolTipAt(QPoint viewportPos) const;
    /// The widget the chart is drawn on, where the mouse points.
    QWidget* viewport() const;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool currentCellExists() const;
    void updateAxes();

    QList<double> values_;
    QStringList labels_;
    TextForm form_ = TextForm::GeneralNumber;
    QString unit_;
    int row_ = 1;
    int column_ = 1;

    QList<QPointF> shownPoints_;
    QStringList shownLabels_;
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
