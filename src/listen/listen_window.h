/// @brief The Listen window: decodes the beacon live from an audio input and hands each
/// completed line on with the time it was received, showing the level, a waterfall, the tone,
/// the speed and the characters as they are decoded, and records the pass when asked to.
#pragma once

#include "audio_input.h"
#include "listen_session.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <array>
#include <chrono>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quorvel {

class Waterfall;

/// @brief A beacon line received live, and when its last mark ended (UTC).
struct ReceivedLine {
    QString text;
    std::chrono::sys_seconds time;
    /// The characters of a doubtful line that were in doubt.
    std::vector<DoubtfulCharacter> doubts{};
};

/// @brief Where the Listen window keeps things.
struct ListenFiles {
    /// Its own small settings file: the input chosen last, whether to record, the span shown
    /// (the program's conf.ini is only read, never written).
    QString settingsFile;
    /// Where recordings of the pass go.
    QString recordingFolder;
};

/// @brief The folder where what is received live is kept, the journal and the recordings of
/// passes: ~/.local/share/quorvel/received on Linux. Needs a QCoreApplication carrying the
/// program's name.
QString ReceivedFolder();

/// @brief The settings file in the user's configuration folder and the recordings in
/// ReceivedFolder.
ListenFiles UserListenFiles();

/// @brief A window of its own, not modal, that starts, shows and stops listening. The work
/// itself runs in a ListenSession. Each completed beacon line comes out as lineReceived;
/// stopping, by the user or because the input failed, first delivers every line still
/// pending. Closing the window (or Escape) stops listening.
///
/// While it is shown and not listening it looks at the inputs every second, since not every
/// sound system reports an input that comes or goes. It first opens beside its parent window.
class ListenWindow : public QDialog {
    Q_OBJECT

public:
    /// The level meter's range, dB full scale.
    static constexpr int MeterFloorDb = -60;
    /// How often the inputs are looked at.
    static constexpr int InputsWatchMilliseconds = 1000;
    /// The spans the waterfall offers, Hz; the first shows everything.
    static constexpr std::array<int, 4> Spans{3000, 1000, 500, 200};

    /// `inputs` must outlive the window; `clock` dates the received lines.
    ListenWindow(AudioInputs& inputs, ListenFiles files, QWidget* parent = nullptr,
                 WallClock clock = SystemClock);
    ~ListenWindow() override;

    void start();
    void stop();
    /// Closes the window, and stops listening.
    void reject() override;
    void setVisible(bool visible) override;
    bool isListening() const { return session_.isListening(); }

    QComboBox* inputBox() const { return inputBox_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QCheckBox* recordBox() const { return recordBox_; }
    QProgressBar* levelMeter() const { return levelMeter_; }
    Waterfall* waterfall() const { return waterfall_; }
    QComboBox* spanBox() const { return spanBox_; }
    QLabel* toneLabel() const { return toneLabel_; }
    QLabel* speedLabel() const { return speedLabel_; }
    QPushButton* automaticToneButton() const { return automaticTone_; }
    QPlainTextEdit* decodedText() const { return decoded_; }
    QLabel* message() const { return message_; }

signals:
    void lineReceived(const quorvel::ReceivedLine& line);
    /// Listening ended; every line of the run has been handed on.
    void listeningStopped();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    /// The input the user wants: chosen again whenever it is there.
    struct WantedInput {
        QByteArray id;
        QString name;
    };

    void buildControls();
    void loadSettings();
    /// Looks at the inputs and lists them again when they changed; never while listening.
    void lookAtInputs();
    void fillInputs();
    void onStarted(const QString& name, double sampleRate);
    void onUpdated(const cw::PipelineUpdate& update, const AudioClock& clock);
    void onRecording(const QString& path, const QString& error);
    void onStopped(const QString& reason);
    void showStatus(const cw::MorseStatus& status);
    void showIdle();
    void updateControls();
    void appendDecoded(const QString& characters);
    void chooseTone(double hz);
    /// Keeps a setting for next time; says why it could not, or nothing.
    QString remember(const QString& key, const QVariant& value);
    void placeBesideParent();
    /// What listening is doing, or why it stopped.
    void setState(const QString& text);
    void showMessage();

    AudioInputs& inputs_;
    const ListenFiles files_;
    ListenSession session_;
    QString stateText_;
    /// Where the pass is recorded, or why it is not.
    QString recordingText_;
    /// Whether the run being stopped had begun, or failed to.
    bool began_ = false;
    /// What there is to know about the inputs: none found, the one wanted missing.
    QString inputsNote_;
    /// What was remembered could not be.
    QString settingsNote_;
    WantedInput wanted_;
    /// The inputs as listed now.
    QList<AudioInput> listed_;
    bool placed_ = false;

    QComboBox* inputBox_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QCheckBox* recordBox_ = nullptr;
    QProgressBar* levelMeter_ = nullptr;
    Waterfall* waterfall_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QLabel* toneLabel_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QPushButton* automaticTone_ = nullptr;
    QPlainTextEdit* decoded_ = nullptr;
    QLabel* message_ = nullptr;
    QTimer* inputsWatch_ = nullptr;
};

} // namespace quorvel
