/// @brief A scrolling spectrum of 0-3000 Hz, or a narrower span around the tone, with the
/// decoded tone marked, the newest moment at the top and time marks down the side.
#pragma once

#include "morse_decoder.h"

#include <QImage>
#include <QWidget>

#include <vector>

namespace quorvel {

/// @brief Shows the decoder's spectrum rows as they come, each bin's power as a colour
/// relative to the row's noise, one picture line for every LineSeconds (the strongest of the
/// rows in it), so that its default height keeps half a minute, more than a whole beacon line.
/// A click, or the arrow keys and Page Up / Page Down, choose a tone by hand (toneChosen); the
/// owner decides what becomes of it and says which tone is decoded with setTone.
class Waterfall : public QWidget {
    Q_OBJECT

public:
    static constexpr double TopHz = 3000;
    /// The time one picture line stands for: five of the decoder's rows (32 a second).
    static constexpr double LineSeconds = 5.0 / 32;
    /// What the default height shows.
    static constexpr double DefaultSeconds = 30;
    /// What is kept for a taller window.
    static constexpr double HistorySeconds = 120;
    /// Time marks down the side, this far apart.
    static constexpr double MarkSeconds = 5;

    explicit Waterfall(QWidget* parent = nullptr);

    void addRows(const std::vector<cw::SpectrumRow>& rows);
    /// @brief The tone being decoded, 0 for none (yet), and whether it was set by hand.
    void setTone(double hz, bool byHand);
    /// @brief Shows `hz` around the tone (around the last tone known while there is none), or
    /// all of 0-3000 Hz for TopHz or more.
    void setSpan(double hz);
    double span() const { return spanHz_; }
    /// @brief Empties the picture and forgets the tone.
    void clear();

    /// @brief The frequency at x in the widget, clamped to the decoder's tone range.
    double frequencyAt(int x) const;
    /// @brief Where frequency hz is drawn.
    int xOf(double hz) const;
    double toneHz() const { return toneHz_; }
    /// @brief How much time the picture shows at its present height.
    double shownSeconds() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void toneChosen(double hz);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Range {
        double lowHz;
        double highHz;
    };
    Range shownRange() const;
    QRect plotRect() const;
    int axisHeight() const;
    int timeAxisWidth() const;
    void addRow(const cw::SpectrumRow& row);
    void paintFrequencyAxis(QPainter& painter, const QRect& plot, Range range) const;
    void paintTimeMarks(QPainter& painter, const QRect& plot) const;
    void describe();

    /// One pixel per bin, one line per LineSeconds, line 0 the newest.
    QImage image_;
    double binHz_ = 0;
    /// The line the newest row went into, counted from the start of the audio.
    long long topLine_ = -1;
    /// The strongest power of each bin in the top line so far, dB.
    std::vector<float> topDb_;
    /// The noise level the colours start from, followed slowly so that the picture does not
    /// flicker.
    double floorDb_ = 0;
    bool haveFloor_ = false;
    double toneHz_ = 0;
    bool toneByHand_ = false;
    double spanHz_ = TopHz;
    /// Where a narrow span is centred while no tone is known.
    double centreHz_;
};

} // namespace quorvel
