/// @brief What screen readers and keyboard users get from the main window: accessible names and
/// descriptions, the Tab order, arrow keys on the channel buttons and the frame slider.
#pragma once

#include "channel_map.h"

#include <QString>

#include <array>

class QCheckBox;
class QLineEdit;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace quorvel {

class ChartControl;

/// @brief The name a screen reader gives channel k's value box: its caption, the unit where
/// there is one, and which field it is where two boxes share a caption ("Total Voltage, V",
/// "Satellite Time, first field"). Empty for a channel that is never shown.
QString ValueBoxAccessibleName(int k);

/// @brief The chart's accessible description: the charted channel, the sending unit, how many
/// points, whether against time, and the last one. lastValue is the last point as the chart
/// holds it; header is empty when no callsign line was decoded.
QString ChartAccessibleDescription(int k, const QString& header, int points,
                                   const QString& lastValue, bool againstTime);

/// @brief Makes screen readers read the window's channel buttons as radio buttons and its
/// labels by their own text. Runs before the controls are made: Qt keeps the first reading of
/// a control. Only the first call does anything.
void InstallAccessibleInterfaces();

/// @brief The window's controls that the keyboard and screen readers reach, by the window's
/// names for them; the channel arrays are indexed by channel number.
struct AccessibleControls {
    QPlainTextEdit* text8;
    QLineEdit* text7;
    QLineEdit* text2;
    QLineEdit* text3;
    QCheckBox* check1;
    QScrollBar* hScroll1;
    QPushButton* command1;
    ChartControl* msChart1;
    std::array<QRadioButton*, ChannelCount> option1;
    std::array<QLineEdit*, ChannelCount> text1;
};

/// @brief Names the window's controls for screen readers, keeps the unused channel slots out of
/// the keyboard's reach, sets the Tab order input box, channel buttons in reading order, slider,
/// the choice to chart against time, screenshot button, and lets the arrow keys move through the
/// channel buttons, selecting as they go. The keyboard handling belongs to `owner`.
void SetUpAccessibility(const AccessibleControls& controls, QObject* owner);

} // namespace quorvel
