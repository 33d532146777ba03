#include "listen_window.h"

#include "audio_input.h"
#include "waterfall.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {
namespace {

const QString InputKey = QStringLiteral("Listen/Input");
const QString InputNameKey = QStringLiteral("Listen/InputName");
/// The decoded characters kept on show: a long pass fits, a day of listening does not pile up.
constexpr int DecodedLinesKept = 2000;

} // namespace

QString ListenSettingsFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("listen.ini"));
}

ListenWindow::ListenWindow(AudioInputs& inputs, QString settingsFile, QWidget* parent)
    : QDialog(parent), inputs_(inputs), settingsFile_(std::move(settingsFile)) {
    setObjectName(QStringLiteral("ListenWindow"));
    setWindowTitle(QStringLiteral("Listen"));
    buildControls();

    connect(&session_, &ListenSession::started, this, &ListenWindow::onStarted);
    connect(&session_, &ListenSession::updated, this, &ListenWindow::onUpdated);
    connect(&session_, &ListenSession::stopped, this, &ListenWindow::onStopped);
    connect(&inputs_, &AudioInputs::inputsChanged, this, &ListenWindow::fillInputs);
    connect(startButton_, &QPushButton::clicked, this, &ListenWindow::start);
    connect(stopButton_, &QPushButton::clicked, this, &ListenWindow::stop);
    connect(waterfall_, &Waterfall::toneChosen, this, &ListenWindow::chooseTone);
    connect(automaticTone_, &QPushButton::clicked, this, [this] {
        session_.setAutomaticTone();
        waterfall_->setTone(0, false);
    });

    fillInputs();
    showIdle();
}

ListenWindow::~ListenWindow() = default;

void ListenWindow::buildControls() {
    inputBox_ = new QComboBox(this);
    inputBox_->setObjectName(QStringLiteral("ListenInput"));
    inputBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    inputBox_->setMinimumContentsLength(24);
    auto* inputLabel = new QLabel(QStringLiteral("&Input:"), this);
    inputLabel->setBuddy(inputBox_);

    startButton_ = new QPushButton(QStringLiteral("&Start"), this);
    startButton_->setObjectName(QStringLiteral("ListenStart"));
    stopButton_ = new QPushButton(QStringLiteral("S&top"), this);
    stopButton_->setObjectName(QStringLiteral("ListenStop"));

    levelMeter_ = new QProgressBar(this);
    levelMeter_->setObjectName(QStringLiteral("ListenLevel"));
    levelMeter_->setRange(MeterFloorDb, 0);
    levelMeter_->setFormat(QStringLiteral("%v dBFS"));
    levelMeter_->setAccessibleName(QStringLiteral("Level"));
    levelMeter_->setAccessibleDescription(
        QStringLiteral("Peak level of the input in dB below full scale"));
    auto* levelLabel = new QLabel(QStringLiteral("Level:"), this);
    levelLabel->setBuddy(levelMeter_);

    waterfall_ = new Waterfall(this);
    waterfall_->setObjectName(QStringLiteral("ListenWaterfall"));

    toneLabel_ = new QLabel(this);
    toneLabel_->setObjectName(QStringLiteral("ListenTone"));
    speedLabel_ = new QLabel(this);
    speedLabel_->setObjectName(QStringLiteral("ListenSpeed"));
    automaticTone_ = new QPushButton(QStringLiteral("&Automatic tone"), this);
    automaticTone_->setObjectName(QStringLiteral("ListenAutomaticTone"));
    automaticTone_->setToolTip(QStringLiteral("Find and follow the tone again by itself"));

    decoded_ = new QPlainTextEdit(this);
    decoded_->setObjectName(QStringLiteral("ListenDecoded"));
    decoded_->setReadOnly(true);
    decoded_->setMaximumBlockCount(DecodedLinesKept);
    decoded_->setAccessibleName(QStringLiteral("Decoded characters"));
    // Read-only text still takes the keyboard, so that screen readers can move through it.
    decoded_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    decoded_->setFixedHeight(decoded_->fontMetrics().lineSpacing() * 5 +
                             2 * decoded_->frameWidth() + 8);
    auto* decodedLabel = new QLabel(QStringLiteral("&Decoded characters:"), this);
    decodedLabel->setBuddy(decoded_);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("ListenMessage"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QGridLayout;
    top->addWidget(inputLabel, 0, 0);
    top->addWidget(inputBox_, 0, 1);
    top->addWidget(startButton_, 0, 2);
    top->addWidget(stopButton_, 0, 3);
    top->addWidget(levelLabel, 1, 0);
    top->addWidget(levelMeter_, 1, 1, 1, 3);
    top->setColumnStretch(1, 1);

    auto* toneRow = new QHBoxLayout;
    toneRow->addWidget(toneLabel_);
    toneRow->addSpacing(16);
    toneRow->addWidget(speedLabel_);
    toneRow->addStretch(1);
    toneRow->addWidget(automaticTone_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(waterfall_, 1);
    layout->addLayout(toneRow);
    layout->addWidget(decodedLabel);
    layout->addWidget(decoded_);
    layout->addWidget(message_);

    setTabOrder(inputBox_, startButton_);
    setTabOrder(startButton_, stopButton_);
    setTabOrder(stopButton_, waterfall_);
    setTabOrder(waterfall_, automaticTone_);
    setTabOrder(automaticTone_, decoded_);
}

void ListenWindow::fillInputs() {
    const QList<AudioInput> inputs = inputs_.inputs();
    QSettings settings(settingsFile_, QSettings::IniFormat);
    const QByteArray remembered = settings.value(InputKey).toString().toUtf8();
    QByteArray wanted =
        inputBox_->count() > 0 ? inputBox_->currentData().toByteArray() : remembered;

    const QSignalBlocker quiet(inputBox_);
    inputBox_->clear();
    int chosen = -1;
    int preferred = -1;
    for (const AudioInput& input : inputs) {
        const QString text = input.isDefault ? QStringLiteral("%1 (default)").arg(input.description)
                                             : input.description;
        inputBox_->addItem(text, input.id);
        if (input.id == wanted) {
            chosen = inputBox_->count() - 1;
        }
        if (input.isDefault) {
            preferred = inputBox_->count() - 1;
        }
    }
    inputsNote_.clear();
    if (inputs.isEmpty()) {
        inputsNote_ = QStringLiteral("No audio input was found. Connect the receiver's audio to "
                                     "an input of the computer; it is listed here as soon as the "
                                     "system reports it.");
    } else if (chosen < 0) {
        chosen = std::max(preferred, 0);
        if (!wanted.isEmpty() && wanted == remembered) {
            inputsNote_ = QStringLiteral("“%1”, used last time, is not connected; another input "
                                         "is chosen.")
                              .arg(settings.value(InputNameKey).toString());
        }
    }
    inputBox_->setCurrentIndex(chosen);
    showMessage();
    updateControls();
}

void ListenWindow::start() {
    if (isListening() || inputBox_->currentIndex() < 0) {
        return;
    }
    const QByteArray id = inputBox_->currentData().toByteArray();
    std::unique_ptr<AudioStream> stream = inputs_.open(id);
    if (!stream) {
        setState(QStringLiteral("“%1” is no longer connected.").arg(inputBox_->currentText()));
        fillInputs();
        return;
    }
    inputsNote_ = remember(id, stream->name());
    waterfall_->clear();
    setState(QStringLiteral("Starting…"));
    session_.start(std::move(stream));
    updateControls();
}

void ListenWindow::stop() {
    if (isListening()) {
        session_.stop();
    }
}

void ListenWindow::reject() {
    stop();
    QDialog::reject();
}

void ListenWindow::onStarted(const QString& name, double sampleRate) {
    began_ = true;
    setState(QStringLiteral("Listening to “%1” at %2 Hz. Each beacon line goes into the input "
                            "box as it is completed.")
                 .arg(name)
                 .arg(sampleRate, 0, 'f', 0));
}

void ListenWindow::onUpdated(const cw::PipelineUpdate& update) {
    for (const cw::BeaconLine& line : update.lines) {
        if (line.doubtful()) {
            emit lineDoubtKnown(line.doubt());
        }
        emit lineReceived(QString::fromStdString(line.text));
    }
    appendDecoded(QString::fromStdString(update.characters));
    waterfall_->addRows(update.spectrum);
    levelMeter_->setValue(
        std::clamp(static_cast<int>(std::lround(update.peakDb)), MeterFloorDb, 0));
    if (isListening()) {
        showStatus(update.status);
    }
}

void ListenWindow::onStopped(const QString& reason) {
    if (reason.isEmpty()) {
        setState(QStringLiteral("Stopped."));
    } else if (!began_) {
        setState(QStringLiteral("Could not listen: %1").arg(reason));
    } else {
        setState(QStringLiteral("Listening stopped: %1 Every line decoded until then is in the "
                                "input box.")
                     .arg(reason));
    }
    began_ = false;
    showIdle();
    fillInputs();
}

void ListenWindow::showStatus(const cw::MorseStatus& status) {
    if (status.toneHz > 0) {
        toneLabel_->setText(QStringLiteral("Tone: %1 Hz (%2)")
                                .arg(status.toneHz, 0, 'f', 0)
                                .arg(status.toneByHand ? QStringLiteral("set by hand")
                                                       : QStringLiteral("tracked")));
    } else {
        toneLabel_->setText(QStringLiteral("Tone: searching"));
    }
    speedLabel_->setText(status.signalPresent
                             ? QStringLiteral("Speed: %1 WPM").arg(status.wpm, 0, 'f', 0)
                             : QStringLiteral("Speed: –"));
    waterfall_->setTone(status.toneHz, status.toneByHand);
    automaticTone_->setEnabled(status.toneByHand);
}

void ListenWindow::showIdle() {
    toneLabel_->setText(QStringLiteral("Tone: –"));
    speedLabel_->setText(QStringLiteral("Speed: –"));
    levelMeter_->setValue(MeterFloorDb);
    waterfall_->setTone(0, false);
    updateControls();
}

void ListenWindow::updateControls() {
    const bool listening = isListening();
    const bool haveInput = inputBox_->count() > 0;
    // The button pressed hands the keyboard to the one that undoes it: Start to Stop, Stop to
    // Start; a disabled control would pass it on down the Tab order instead.
    QWidget* focused = focusWidget();
    QPushButton* next = listening ? stopButton_ : startButton_;
    next->setEnabled(listening || haveInput);
    if ((focused == startButton_ || focused == stopButton_) && focused != next &&
        next->isEnabled()) {
        next->setFocus();
    }
    inputBox_->setEnabled(!listening && haveInput);
    startButton_->setEnabled(!listening && haveInput);
    stopButton_->setEnabled(listening);
    if (!listening) {
        automaticTone_->setEnabled(false);
    }
}

void ListenWindow::appendDecoded(const QString& characters) {
    if (characters.isEmpty()) {
        return;
    }
    QScrollBar* scroll = decoded_->verticalScrollBar();
    const bool followingEnd = scroll->value() == scroll->maximum();
    QTextCursor cursor(decoded_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(characters);
    if (followingEnd) {
        scroll->setValue(scroll->maximum());
    }
}

void ListenWindow::chooseTone(double hz) {
    if (!isListening()) {
        return;
    }
    session_.setTone(hz);
    // Shown at once; the decoder's next status confirms it.
    waterfall_->setTone(hz, true);
    automaticTone_->setEnabled(true);
}

QString ListenWindow::remember(const QByteArray& id, const QString& name) {
    QSettings settings(settingsFile_, QSettings::IniFormat);
    settings.setValue(InputKey, QString::fromUtf8(id));
    settings.setValue(InputNameKey, name);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return QStringLiteral("The chosen input could not be remembered in %1.")
            .arg(QDir::toNativeSeparators(settingsFile_));
    }
    return {};
}

void ListenWindow::setState(const QString& text) {
    stateText_ = text;
    showMessage();
}

void ListenWindow::showMessage() {
    QStringList parts;
    for (const QString& part : {stateText_, inputsNote_}) {
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    message_->setText(parts.join(QLatin1Char('\n')));
}

} // namespace quorvel
