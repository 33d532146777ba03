#include "audio_input.h"

#include "sample_format.h"

#include <QAudioSource>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace quorvel {
namespace {

/// How often a running capture checks that its input is still there and still sending.
constexpr int WatchMilliseconds = 500;
/// What the sound card is asked to buffer: short, so that a line reaches the input box soon
/// after it was sent, and long enough to ride out a busy moment of the machine.
constexpr int BufferMilliseconds = 200;

/// What went wrong with the input called `name`, as a sentence.
QString FailureText(const QString& name, QAudio::Error error) {
    const auto what = [error] {
        switch (error) {
        case QAudio::OpenError:
            return QStringLiteral("could not be opened");
        case QAudio::IOError:
            return QStringLiteral("stopped delivering sound");
        case QAudio::FatalError:
            return QStringLiteral("failed");
        default:
            return QStringLiteral("stopped");
        }
    };
    return QStringLiteral("“%1” %2.").arg(name, what());
}

/// The input with this id among those the system lists now.
std::optional<QAudioDevice> FindInput(const QByteArray& id) {
    const QList<QAudioDevice> devices = QMediaDevices::audioInputs();
    const auto found = std::ranges::find(devices, id, &QAudioDevice::id);
    return found == devices.end() ? std::nullopt : std::optional(*found);
}

} // namespace

SoundCardInputs::SoundCardInputs(QObject* parent) : AudioInputs(parent) {
    connect(&devices_, &QMediaDevices::audioInputsChanged, this, &AudioInputs::inputsChanged);
}

QList<AudioInput> SoundCardInputs::inputs() const {
    // Not every sound server marks its default input; the one Qt picks as default counts.
    const QByteArray defaultId = QMediaDevices::defaultAudioInput().id();
    QList<AudioInput> list;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        list.append({device.id(), device.description(), device.id() == defaultId});
    }
    return list;
}

std::unique_ptr<AudioStream> SoundCardInputs::open(const QByteArray& id) const {
    const std::optional<QAudioDevice> found = FindInput(id);
    if (!found) {
        return nullptr;
    }
    return std::make_unique<SoundCardStream>(*found);
}

SoundCardStream::SoundCardStream(QAudioDevice device) : device_(std::move(device)) {}

SoundCardStream::~SoundCardStream() {
    stop();
}

bool SoundCardStream::start(QString& error) {
    QString reason;
    format_ = CaptureFormat(DeviceFormats::Of(device_), reason);
    if (!format_.isValid()) {
        error = QStringLiteral("“%1” cannot be used: %2.").arg(name(), reason);
        return false;
    }
    // Made here, in the thread the stream works in: the source's timers belong to it.
    source_ = std::make_unique<QAudioSource>(device_, format_);
    source_->setBufferSize(format_.bytesForDuration(qint64{BufferMilliseconds} * 1000));
    connect(source_.get(), &QAudioSource::stateChanged, this, &SoundCardStream::reportState);
    io_ = source_->start();
    if (io_ == nullptr || source_->error() != QAudio::NoError) {
        error = FailureText(name(), source_->error());
        source_.reset();
        io_ = nullptr;
        return false;
    }
    connect(io_, &QIODevice::readyRead, this, &AudioStream::readyRead);
    watch_ = new QTimer(this);
    connect(watch_, &QTimer::timeout, this, &SoundCardStream::check);
    watch_->start(WatchMilliseconds);
    quiet_.start();
    return true;
}

void SoundCardStream::read(std::vector<float>& mono) {
    if (io_ == nullptr) {
        return;
    }
    const QByteArray bytes = io_->readAll();
    if (!bytes.isEmpty()) {
        quiet_.restart();
    }
    partial_.append(bytes);
    partial_.remove(0, ConvertToMono(partial_, format_, mono));
}

void SoundCardStream::stop() {
    if (watch_ != nullptr) {
        watch_->stop();
    }
    if (source_) {
        source_->disconnect(this);
        source_->stop();
        source_.reset();
        io_ = nullptr;
    }
}

void SoundCardStream::check() {
    if (failed_) {
        return;
    }
    if (!FindInput(device_.id())) {
        failed_ = true;
        emit failed(QStringLiteral("“%1” was disconnected.").arg(name()));
    } else if (quiet_.elapsed() > SilentInputMilliseconds) {
        failed_ = true;
        emit failed(QStringLiteral("“%1” has sent no sound for %2 seconds; it may have been "
                                   "disconnected.")
                        .arg(name())
                        .arg(SilentInputMilliseconds / 1000));
    }
}

void SoundCardStream::reportState() {
    if (failed_ || !source_ || source_->state() != QAudio::StoppedState ||
        source_->error() == QAudio::NoError) {
        return;
    }
    failed_ = true;
    emit failed(FailureText(name(), source_->error()));
}

} // namespace quorvel
