/// @brief The main window: input box, telemetry panel, chart panel and status row.
#pragma once

#include "decoded_lines.h"
#include "frame_tables.h"

#include <QMainWindow>

#include <array>
#include <optional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace quorvel {

class ChartControl;

/// @brief The program's working window. Every edit of the input box re-reads the lines it
/// touched, decodes the text from the lines' kept results and brings boxes, counter, slider
/// and chart up to date. The constructor builds the controls and writes the channel captions;
/// the program's start-up then adds the menu bar and connects the commands (menu, "S" button,
/// dropped files) before the window is shown.
class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);

    /// Writes the option captions and unit labels of the shown channels from the channel map.
    void SetChannelCaptions();
    /// Fills the value boxes from frame n (1..FrameTableCapacity) of every kind.
    void ShowFrameValues(int n);
    /// Highlights channel k, sets the slider's range to its kind's stored frames and charts it.
    void SelectChannel(int k);
    /// Captions the chart panel and charts channel k over the stored frames of its kind, against
    /// frame numbers or, when the user chose so and the frames have times, against time.
    void DrawChannelChart(int k);
    /// Decodes the input text from its lines' results and refreshes the display, selecting
    /// channel 5. A slider at the last frame, or with no frame before, moves to the new last
    /// frame: the panel follows the frames as they come in.
    void RefreshAfterDecode();

    /// The window below the menu bar, 665 x 545: what a screenshot of the window shows.
    QWidget* clientArea() const { return client_; }
    QPushButton* command1() const { return command1_; }
    QLineEdit* text7() const { return text7_; }

    QPlainTextEdit* text8() const { return text8_; }
    QLineEdit* text2() const { return text2_; }
    /// When the frame the counter shows was received.
    QLineEdit* text3() const { return text3_; }
    /// Whether the chart runs against time.
    QCheckBox* check1() const { return check1_; }
    QScrollBar* hScroll1() const { return hScroll1_; }
    QGroupBox* frame1() const { return frame1_; }
    ChartControl* msChart1() const { return msChart1_; }
    QRadioButton* option1(int k) const { return option1_.at(static_cast<std::size_t>(k)); }
    QLineEdit* text1(int k) const { return text1_.at(static_cast<std::size_t>(k)); }
    QLabel* label2(int k) const { return label2_.at(static_cast<std::size_t>(k)); }
    const TelemetryState& telemetry() const { return telemetry_; }

private:
    void buildControls();
    void buildChannelRows();
    void onInputChanged(int position, int charsRemoved, int charsAdded);
    void onSliderChanged(int position);
    void setSliderMaximum(int maximum);
    /// Shows the counter and the time of the frame it names.
    void showCounter();
    /// The channel whose option button is selected; nothing before the first selection.
    std::optional<int> selectedChannel() const;

    TelemetryState telemetry_;
    /// What each line of the input box gives the pass, kept up to date edit by edit: an edit
    /// costs what it changed, not what the box holds.
    DecodedLines inputLines_;
    std::string decimalSeparator_;
    /// The overflow notice the status line was last given.
    std::string overflowNotice_;

    QWidget* client_ = nullptr;
    QPlainTextEdit* text8_ = nullptr;
    QGroupBox* frame2_ = nullptr;
    QGroupBox* frame1_ = nullptr;
    ChartControl* msChart1_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLineEdit* text7_ = nullptr;
    QLineEdit* text2_ = nullptr;
    QLineEdit* text3_ = nullptr;
    QCheckBox* check1_ = nullptr;
    QScrollBar* hScroll1_ = nullptr;
    std::array<QRadioButton*, ChannelCount> option1_{};
    std::array<QLineEdit*, ChannelCount> text1_{};
    std::array<QLabel*, ChannelCount> label2_{};
};

} // namespace quorvel
