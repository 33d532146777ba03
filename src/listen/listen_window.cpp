/*
 * Builds the Listen dialog around a ListenSession: input list, start and stop, the record choice,
 * level meter, waterfall with its span and tone, decoded text and one message label. Start opens
 * the chosen input and hands the stream to the session, whose signals fill the window; each
 * completed line is emitted with its UTC receive time. While idle and shown, a timer and the
 * inputs' change signal refresh the list, and the chosen input, record choice and span are kept in
 * an INI file read at construction.
 */
#include "listen_window.h"

#include "waterfall.h"
#include "window_placement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {
namespace {

const QString InputKey = QStringLiteral("Listen/Input");
// The name is kept only to say which input is missing when its id is not listed.
const QString InputNameKey = QStringLiteral("Listen/InputName");
const QString RecordKey = QStringLiteral("Listen/Record");
const QString SpanKey = QStringLiteral("Listen/Span");
/// The decoded characters kept on show: a long pass fits, a day of listening does not pile up.
constexpr int DecodedLinesKept = 2000;

// A span at or above Waterfall::TopHz reads as the whole band; a smaller one, say 400, reads as
// "400 Hz around the tone".
QString SpanText(int hz) {
    return hz >= Waterfall::TopHz ? QStringLiteral("0–3000 Hz")
                                  : QStringLiteral("%1 Hz around the tone").arg(hz);
}

} // namespace

// The same folder serves as the recording folder of UserListenFiles.
QString ReceivedFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("received"));
}

ListenFiles UserListenFiles() {
    return {QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                .filePath(QStringLiteral("listen.ini")),
            ReceivedFolder()};
}

ListenWindow::ListenWindow(AudioInputs& inputs, ListenFiles files, QWidget* parent, WallClock clock)
    : QDialog(parent), inputs_(inputs), files_(std::move(files)), session_(std::move(clock)) {
    setObjectName(QStringLiteral("ListenWindow"));
    setWindowTitle(QStringLiteral("Listen"));
    buildControls();
    // Settings load before fillInputs, so wanted_ is set when the list first picks an input.
    loadSettings();

    connect(&session_, &ListenSession::started, this, &ListenWindow::onStarted);
    connect(&session_, &ListenSession::updated, this, &ListenWindow::onUpdated);
    connect(&session_, &ListenSession::recording, this, &ListenWindow::onRecording);
    connect(&session_, &ListenSession::stopped, this, &ListenWindow::onStopped);
    connect(&inputs_, &AudioInputs::inputsChanged, this, &ListenWindow::lookAtInputs);
    connect(inputsWatch_, &QTimer::timeout, this, &ListenWindow::lookAtInputs);
    connect(inputBox_, &QComboBox::activated, this, [this](int index) {
        // A choice by hand becomes the input wanted on later refreshes; it is saved only when a
        // run starts.
        wanted_ = {inputBox_->itemData(index).toByteArray(), listed_.value(index).description};
        inputsNote_.clear();
        showMessage();
    });
    connect(startButton_, &QPushButton::clicked, this, &ListenWindow::start);
    connect(stopButton_, &QPushButton::clicked, this, &ListenWindow::stop);
    connect(recordBox_, &QCheckBox::toggled, this, [this](bool on) {
        // Saved as soon as toggled; a failure leaves a note in the message, and a success clears
        // an earlier note.
        settingsNote_ = remember(RecordKey, on);
        showMessage();
    });
    connect(spanBox_, &QComboBox::activated, this, [this](int index) {
        const int span = spanBox_->itemData(index).toInt();
        waterfall_->setSpan(span);
        settingsNote_ = remember(SpanKey, span);
        showMessage();
    });
    connect(waterfall_, &Waterfall::toneChosen, this, &ListenWindow::chooseTone);
    connect(automaticTone_, &QPushButton::clicked, this, [this] {
        session_.setAutomaticTone();
        // No tone is drawn until the decoder's next status reports the one it finds.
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
    // Sized for 24 characters rather than the longest description, so a long device name does not
    // widen the window.
    inputBox_->setMinimumContentsLength(24);
    auto* inputLabel = new QLabel(QStringLiteral("&Input:"), this);
    inputLabel->setBuddy(inputBox_);

    startButton_ = new QPushButton(QStringLiteral("&Start"), this);
    startButton_->setObjectName(QStringLiteral("ListenStart"));
    stopButton_ = new QPushButton(QStringLiteral("S&top"), this);
    stopButton_->setObjectName(QStringLiteral("ListenStop"));
    recordBox_ = new QCheckBox(QStringLiteral("&Record the pass audio"), this);
    recordBox_->setObjectName(QStringLiteral("ListenRecord"));
    recordBox_->setToolTip(QStringLiteral("Keep the audio as FLAC beside the received lines, to "
                                          "decode the pass again later"));

    levelMeter_ = new QProgressBar(this);
    levelMeter_->setObjectName(QStringLiteral("ListenLevel"));
    // onUpdated clamps the peak into this range.
    levelMeter_->setRange(MeterFloorDb, 0);
    levelMeter_->setFormat(QStringLiteral("%v dBFS"));
    levelMeter_->setAccessibleName(QStringLiteral("Level"));
    levelMeter_->setAccessibleDescription(
        QStringLiteral("Peak level of the input in dB below full scale"));
    auto* levelLabel = new QLabel(QStringLiteral("Level:"), this);
    levelLabel->setBuddy(levelMeter_);

    waterfall_ = new Waterfall(this);
    waterfall_->setObjectName(QStringLiteral("ListenWaterfall"));

    spanBox_ = new QComboBox(this);
    spanBox_->setObjectName(QStringLiteral("ListenSpan"));
    for (const int span : Spans) {
        spanBox_->addItem(SpanText(span), span);
    }
    auto* spanLabel = new QLabel(QStringLiteral("S&pan:"), this);
    spanLabel->setBuddy(spanBox_);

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
    // Five lines tall: with a line spacing of 16 and a frame width of 1, that is 80 + 2 + 8 = 90
    // pixels.
    decoded_->setFixedHeight(decoded_->fontMetrics().lineSpacing() * 5 +
                             2 * decoded_->frameWidth() + 8);
    auto* decodedLabel = new QLabel(QStringLiteral("&Decoded characters:"), this);
    decodedLabel->setBuddy(decoded_);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("ListenMessage"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Polls the input list besides the change signal; it runs only while the window is shown and
    // idle.
    inputsWatch_ = new QTimer(this);
    inputsWatch_->setInterval(InputsWatchMilliseconds);

    auto* top = new QGridLayout;
    top->addWidget(inputLabel, 0, 0);
    top->addWidget(inputBox_, 0, 1);
    top->addWidget(startButton_, 0, 2);
    top->addWidget(stopButton_, 0, 3);
    top->addWidget(recordBox_, 1, 1, 1, 3);
    top->addWidget(levelLabel, 2, 0);
    top->addWidget(levelMeter_, 2, 1, 1, 3);
    top->setColumnStretch(1, 1);

    auto* toneRow = new QHBoxLayout;
    toneRow->addWidget(toneLabel_);
    toneRow->addSpacing(16);
    toneRow->addWidget(speedLabel_);
    toneRow->addStretch(1);
    toneRow->addWidget(spanLabel);
    toneRow->addWidget(spanBox_);
    toneRow->addSpacing(8);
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
    setTabOrder(stopButton_, recordBox_);
    setTabOrder(recordBox_, waterfall_);
    setTabOrder(waterfall_, spanBox_);
    setTabOrder(spanBox_, automaticTone_);
    setTabOrder(automaticTone_, decoded_);
}

void ListenWindow::loadSettings() {
    const QSettings settings(files_.settingsFile, QSettings::IniFormat);
    wanted_ = {settings.value(InputKey).toString().toUtf8(),
               settings.value(InputNameKey).toString()};
    {
        // Blocked so that setting the saved value does not write it back through the toggled
        // handler.
        const QSignalBlocker quiet(recordBox_);
        recordBox_->setChecked(settings.value(RecordKey, false).toBool());
    }
    // findData gives −1 for a saved span no longer offered; max then picks the first.
    const int span = spanBox_->findData(settings.value(SpanKey, Spans.front()).toInt());
    spanBox_->setCurrentIndex(std::max(span, 0));
    waterfall_->setSpan(spanBox_->currentData().toInt());
}

void ListenWindow::lookAtInputs() {
    // Skipped during a run, so the box is not refilled under it; the whole list is compared, so a
    // changed name or default also refills it.
    if (!isListening() && inputs_.inputs() != listed_) {
        fillInputs();
    }
}

void ListenWindow::fillInputs() {
    listed_ = inputs_.inputs();
    const QSignalBlocker quiet(inputBox_);
    inputBox_->clear();
    int chosen = -1;
    int preferred = -1;
    for (const AudioInput& input : std::as_const(listed_)) {
        const QString text = input.isDefault ? QStringLiteral("%1 (default)").arg(input.description)
                                             : input.description;
        inputBox_->addItem(text, input.id);
        if (input.id == wanted_.id) {
            // With a repeated id the last match wins, as for the default.
            chosen = inputBox_->count() - 1;
        }
        if (input.isDefault) {
            preferred = inputBox_->count() - 1;
        }
    }
    inputsNote_.clear();
    // With no inputs chosen stays −1, leaving the box empty, and updateControls disables Start.
    if (listed_.isEmpty()) {
        inputsNote_ = QStringLiteral("No audio input was found. Connect the receiver's audio to "
                                     "an input of the computer; it is listed here as soon as the "
                                     "system reports it.");
    } else if (chosen < 0) {
        // Falls back to the default input, or the first when none is default; wanted_ is kept, so
        // the wanted input is chosen again once it returns.
        chosen = std::max(preferred, 0);
        // No note when nothing was wanted yet, as on a first run.
        if (!wanted_.id.isEmpty()) {
            inputsNote_ = QStringLiteral("“%1” is not connected; another input is chosen until "
                                         "it is back.")
                              .arg(wanted_.name);
        }
    }
    inputBox_->setCurrentIndex(chosen);
    showMessage();
    updateControls();
}

void ListenWindow::start() {
    // currentIndex is −1 when the box is empty.
    if (isListening() || inputBox_->currentIndex() < 0) {
        return;
    }
    const QByteArray id = inputBox_->currentData().toByteArray();
    std::unique_ptr<AudioStream> stream = inputs_.open(id);
    // The input went away between listing and opening, so the list is refreshed at once.
    if (!stream) {
        setState(QStringLiteral("“%1” is no longer connected.").arg(inputBox_->currentText()));
        fillInputs();
        return;
    }
    wanted_ = {id, stream->name()};
    inputsNote_.clear();
    // The name is saved only when the id was; a failure of either leaves its note.
    settingsNote_ = remember(InputKey, QString::fromUtf8(id));
    if (settingsNote_.isEmpty()) {
        settingsNote_ = remember(InputNameKey, stream->name());
    }
    // The list stays as it is during a run; onStopped starts the watch again.
    inputsWatch_->stop();
    waterfall_->clear();
    recordingText_.clear();
    setState(QStringLiteral("Starting…"));
    session_.start(std::move(stream), recordBox_->isChecked() ? files_.recordingFolder : QString());
    updateControls();
}

void ListenWindow::stop() {
    if (isListening()) {
        // The run ends later; the window returns to idle in onStopped.
        session_.stop();
    }
}

void ListenWindow::reject() {
    // Closing the dialog stops listening first, so a hidden window does not keep listening.
    stop();
    QDialog::reject();
}

void ListenWindow::setVisible(bool visible) {
    // Placed once, on the first show, and only when there is a parent to sit beside.
    if (visible && !placed_ && parentWidget() != nullptr) {
        placed_ = true;
        placeBesideParent();
    }
    QDialog::setVisible(visible);
    // Each show refreshes the list at once, then keeps watching it.
    if (visible && !isListening()) {
        lookAtInputs();
        inputsWatch_->start();
    }
}

void ListenWindow::hideEvent(QHideEvent* event) {
    inputsWatch_->stop();
    QDialog::hideEvent(event);
}

void ListenWindow::placeBesideParent() {
    const QWidget* main = parentWidget()->window();
    const QScreen* screen = main->screen();
    if (screen == nullptr) {
        return;
    }
    // adjustSize first, so size() is the size the window will be shown at.
    adjustSize();
    // This window has no frame before it is first shown; it will get one like the main window's.
    const QSize frame = main->frameGeometry().size() - main->size();
    move(PlaceBeside(main->frameGeometry(), size() + frame, screen->availableGeometry()));
}

void ListenWindow::onStarted(const QString& name, double sampleRate) {
    // began_ tells a failure to start apart from a failure of a run that had started.
    began_ = true;
    setState(QStringLiteral("Listening to “%1” at %2 Hz. Each beacon line goes into the input "
                            "box as it is completed.")
                 .arg(name)
                 .arg(sampleRate, 0, 'f', 0));
}

void ListenWindow::onUpdated(const cw::PipelineUpdate& update, const AudioClock& clock) {
    for (const cw::BeaconLine& line : update.lines) {
        // Each line's end offset becomes its UTC receive time through the update's clock.
        emit lineReceived(
            {QString::fromStdString(line.text), clock.timeOf(line.end), line.doubts});
    }
    appendDecoded(QString::fromStdString(update.characters));
    waterfall_->addRows(update.spectrum);
    levelMeter_->setValue(
        std::clamp(static_cast<int>(std::lround(update.peakDb)), MeterFloorDb, 0));
    // Lines, text and spectrum go in from any update, but the status labels change only during a
    // run.
    if (isListening()) {
        showStatus(update.status);
    }
}

void ListenWindow::onRecording(const QString& path, const QString& error) {
    // An empty path means the pass is not recorded, or no longer; the error says why.
    recordingText_ =
        path.isEmpty()
            ? QStringLiteral("The pass audio is not recorded: %1.").arg(error)
            : QStringLiteral("Recording the pass audio to %1.").arg(QDir::toNativeSeparators(path));
    showMessage();
}

void ListenWindow::onStopped(const QString& reason) {
    // An empty reason means stop() ended the run.
    if (reason.isEmpty()) {
        setState(QStringLiteral("Stopped."));
    } else if (!began_) {
        setState(QStringLiteral("Could not listen: %1").arg(reason));
    } else {
        setState(QStringLiteral("Listening stopped: %1 Every line decoded until then is in the "
                                "input box.")
                     .arg(reason));
    }
    // Cleared, so the next run counts as not yet begun.
    began_ = false;
    showIdle();
    fillInputs();
    if (isVisible()) {
        inputsWatch_->start();
    }
    emit listeningStopped();
}

void ListenWindow::showStatus(const cw::MorseStatus& status) {
    // A tone of 0 or below means the decoder has none yet.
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
    // Automatic tone is offered only while the tone is set by hand.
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
    // Enabled before focus moves, so setFocus can take; the lines below set the final states.
    next->setEnabled(listening || haveInput);
    // Focus moves only from Start or Stop, and only to an enabled button.
    if ((focused == startButton_ || focused == stopButton_) && focused != next &&
        next->isEnabled()) {
        next->setFocus();
    }
    inputBox_->setEnabled(!listening && haveInput);
    startButton_->setEnabled(!listening && haveInput);
    stopButton_->setEnabled(listening);
    // Recording is decided at the start of a run.
    recordBox_->setEnabled(!listening);
    if (!listening) {
        // During a run this button follows the decoder's status in showStatus.
        automaticTone_->setEnabled(false);
    }
}

void ListenWindow::appendDecoded(const QString& characters) {
    if (characters.isEmpty()) {
        return;
    }
    QScrollBar* scroll = decoded_->verticalScrollBar();
    // Checked before inserting, since the insert raises the maximum; a reader scrolled up keeps
    // their place.
    const bool followingEnd = scroll->value() == scroll->maximum();
    // A cursor of its own at the end, so the user's selection in the box stays as it is.
    QTextCursor cursor(decoded_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(characters);
    if (followingEnd) {
        scroll->setValue(scroll->maximum());
    }
}

void ListenWindow::chooseTone(double hz) {
    // A click on the waterfall while idle is ignored.
    if (!isListening()) {
        return;
    }
    session_.setTone(hz);
    // Shown at once; the decoder's next status confirms it.
    waterfall_->setTone(hz, true);
    // Enabled at once rather than waiting for the status that reports a tone set by hand.
    automaticTone_->setEnabled(true);
}

QString ListenWindow::remember(const QString& key, const QVariant& value) {
    // Opened and synced for each change, so the choice is on disk at once and status reports a
    // failed write.
    QSettings settings(files_.settingsFile, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return QStringLiteral("Your choices could not be remembered in %1.")
            .arg(QDir::toNativeSeparators(files_.settingsFile));
    }
    // Empty on success, which clears an earlier note when assigned to settingsNote_.
    return {};
}

void ListenWindow::setState(const QString& text) {
    stateText_ = text;
    showMessage();
}

void ListenWindow::showMessage() {
    QStringList parts;
    // State, recording, inputs note and settings note, in that order, one per line, with empty
    // ones left out.
    for (const QString& part : {stateText_, recordingText_, inputsNote_, settingsNote_}) {
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    message_->setText(parts.join(QLatin1Char('\n')));
    // A window does not grow by itself for text that wraps onto more lines: it would squeeze
    // the waterfall below its half minute instead.
    if (isVisible()) {
        // activate brings the layout up to date with the new text before its height for the
        // current width is asked.
        layout()->activate();
        const int needed = layout()->totalHeightForWidth(width());
        // The window only grows here, never shrinks.
        if (needed > height()) {
            resize(width(), needed);
        }
    }
}

} // namespace quorvel
