/// @brief A scrolling spectrum of 0-3000 Hz with the decoded tone marked, newest row at the top.
#pragma once

#include "morse_decoder.h"

#include <QImage>
#include <QWidget>

#include <vector>

namespace quorvel {

/// @brief Shows the decoder's spectrum rows as they come, each bin's power as a colour
/// relative to the row's noise. A click, or the arrow keys and Page Up / Page Down, choose a
/// tone by hand (toneChosen); the owner decides what becomes of it and says which tone is
/// decoded with setTone.
class Waterfall : public QWidget {
    Q_OBJECT

public:
    static constexpr double TopHz = 3000;
    /// Rows shown: some five seconds at the decoder's 32 rows a second.
    static constexpr int HistoryRows = 160;

    explicit Waterfall(QWidget* parent = nullptr);

    void addRows(const std::vector<cw::SpectrumRow>& rows);
    /// @brief The tone being decoded, 0 for none (yet), and whether it was set by hand.
    void setTone(double hz, bool byHand);
    /// @brief Empties the picture and forgets the tone.
    void clear();

    /// @brief The frequency at x in the widget, clamped to the decoder's tone range.
    double frequencyAt(int x) const;
    /// @brief Where frequency hz is drawn.
    int xOf(double hz) const;
    double toneHz() const { return toneHz_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void toneChosen(double hz);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect plotRect() const;
    int axisHeight() const;
    void describe();

    /// One pixel per bin, row 0 the newest.
    QImage image_;
    double binHz_ = 0;
    /// The noise level the colours start from, followed slowly so that the picture does not
    /// flicker.
    double floorDb_ = 0;
    bool haveFloor_ = false;
    double toneHz_ = 0;
    bool toneByHand_ = false;
};

} // namespace quorvel
