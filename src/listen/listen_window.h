/// @brief The Listen window: decodes the beacon live from an audio input and hands each
/// completed line on, showing the level, a waterfall, the tone, the speed and the characters
/// as they are decoded.
#pragma once

#include "listen_session.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quorvel {

class AudioInputs;
class Waterfall;

/// @brief Where the input chosen last is remembered: a small settings file of the user's own
/// (the program's conf.ini is only read, never written).
QString ListenSettingsFile();

/// @brief A window of its own, not modal, that starts, shows and stops listening. The work
/// itself runs in a ListenSession. Each completed beacon line comes out as lineReceived;
/// stopping, by the user or because the input failed, first delivers every line still
/// pending. Closing the window (or Escape) stops listening.
class ListenWindow : public QDialog {
    Q_OBJECT

public:
    /// The level meter's range, dB full scale.
    static constexpr int MeterFloorDb = -60;

    /// `inputs` must outlive the window; `settingsFile` is where the chosen input is kept.
    ListenWindow(AudioInputs& inputs, QString settingsFile, QWidget* parent = nullptr);
    ~ListenWindow() override;

    void start();
    void stop();
    /// Closes the window, and stops listening.
    void reject() override;
    bool isListening() const { return session_.isListening(); }

    QComboBox* inputBox() const { return inputBox_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QProgressBar* levelMeter() const { return levelMeter_; }
    Waterfall* waterfall() const { return waterfall_; }
    QLabel* toneLabel() const { return toneLabel_; }
    QLabel* speedLabel() const { return speedLabel_; }
    QPushButton* automaticToneButton() const { return automaticTone_; }
    QPlainTextEdit* decodedText() const { return decoded_; }
    QLabel* message() const { return message_; }

signals:
    void lineReceived(const QString& line);
    /// Just before lineReceived of a doubtful line: which of its characters were in doubt.
    void lineDoubtKnown(const quorvel::LineDoubt& doubt);

private:
    void buildControls();
    void fillInputs();
    void onStarted(const QString& name, double sampleRate);
    void onUpdated(const cw::PipelineUpdate& update);
    void onStopped(const QString& reason);
    void showStatus(const cw::MorseStatus& status);
    void showIdle();
    void updateControls();
    void appendDecoded(const QString& characters);
    void chooseTone(double hz);
    /// Keeps the input chosen for next time; says why it could not, or nothing.
    QString remember(const QByteArray& id, const QString& name);
    /// What listening is doing, or why it stopped.
    void setState(const QString& text);
    void showMessage();

    AudioInputs& inputs_;
    const QString settingsFile_;
    ListenSession session_;
    QString stateText_;
    /// Whether the run being stopped had begun, or failed to.
    bool began_ = false;
    /// What there is to know about the inputs: none found, the one used last time missing.
    QString inputsNote_;

    QComboBox* inputBox_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QProgressBar* levelMeter_ = nullptr;
    Waterfall* waterfall_ = nullptr;
    QLabel* toneLabel_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QPushButton* automaticTone_ = nullptr;
    QPlainTextEdit* decoded_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace quorvel
