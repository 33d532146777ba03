/// @brief Where listening gets its audio: the list of inputs to choose from and a stream of
/// samples from the chosen one. The sound card comes through Qt Multimedia; the interfaces let
/// the window and the listening thread work the same with any other source.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMediaDevices>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QAudioSource;
class QIODevice;
class QTimer;

namespace quorvel {

/// @brief One input to choose from.
struct AudioInput {
    QByteArray id;
    QString description;
    bool isDefault = false;

    friend bool operator==(const AudioInput&, const AudioInput&) = default;
};

/// @brief A running capture. It is made in one thread and may be moved to another before
/// start; from start on it works in that thread only.
class AudioStream : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// @brief Starts capturing; false with the reason in `error` ("it records at ...").
    virtual bool start(QString& error) = 0;
    /// @brief Appends the samples that arrived since the last call to `mono`.
    virtual void read(std::vector<float>& mono) = 0;
    /// @brief Stops capturing; samples not yet read may be lost, so read them first.
    virtual void stop() = 0;
    /// @brief Valid once started.
    virtual double sampleRate() const = 0;
    /// @brief The input's name for messages.
    virtual QString name() const = 0;

signals:
    /// Samples are waiting to be read.
    void readyRead();
    /// The input stopped working; the reason names it ("“USB Audio” was disconnected.").
    void failed(const QString& reason);
};

/// @brief The inputs of the machine.
class AudioInputs : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<AudioInput> inputs() const = 0;
    /// @brief A stream from the input with this id, not yet started; nothing when there is no
    /// such input (any more).
    virtual std::unique_ptr<AudioStream> open(const QByteArray& id) const = 0;

signals:
    /// The list may have changed.
    void inputsChanged();
};

/// @brief The sound card inputs Qt Multimedia reports.
class SoundCardInputs : public AudioInputs {
public:
    explicit SoundCardInputs(QObject* parent = nullptr);
    QList<AudioInput> inputs() const override;
    std::unique_ptr<AudioStream> open(const QByteArray& id) const override;

private:
    QMediaDevices devices_;
};

/// @brief Capture from one sound card input through QAudioSource. Besides the errors Qt
/// reports, it notices an input that leaves the list (a sound server may move the recording to
/// another input without a word) and one that stops delivering samples (a stream the server
/// ended), and reports both as failures.
class SoundCardStream : public AudioStream {
public:
    /// @brief An input that sends nothing for this long has stopped working: a live input
    /// delivers samples, silent ones included, every few tens of milliseconds.
    static constexpr int SilentInputMilliseconds = 5000;

    explicit SoundCardStream(QAudioDevice device);
    ~SoundCardStream() override;

    bool start(QString& error) override;
    void read(std::vector<float>& mono) override;
    void stop() override;
    double sampleRate() const override { return format_.sampleRate(); }
    QString name() const override { return device_.description(); }

private:
    void check();
    void reportState();

    QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<QAudioSource> source_;
    QIODevice* io_ = nullptr;
    QTimer* watch_ = nullptr;
    /// Since the last bytes arrived.
    QElapsedTimer quiet_;
    /// Bytes short of a whole frame, kept for the next read.
    QByteArray partial_;
    bool failed_ = false;
};

} // namespace quorvel
