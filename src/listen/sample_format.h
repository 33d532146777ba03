/// @brief The sound card's side of listening: which format to capture in, and its samples
/// turned into the mono floats the decoder takes.
#pragma once

#include <QAudioFormat>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <vector>

class QAudioDevice;

namespace quorvel {

/// @brief The capture a device offers, as Qt Multimedia reports it.
struct DeviceFormats {
    QAudioFormat preferred;
    int minimumSampleRate = 0;
    int maximumSampleRate = 0;
    int minimumChannelCount = 0;
    QList<QAudioFormat::SampleFormat> sampleFormats;

    static DeviceFormats Of(const QAudioDevice& device);
};

/// @brief The format to capture in: mono 32-bit float at 48 kHz where the device offers that
/// (the sound server converts), otherwise as close to the device's preferred format as the
/// decoder takes: a rate within 8-192 kHz, any channel count (they are averaged), a sample
/// format that ConvertToMono reads. An invalid format with the reason in `error` when the
/// device offers nothing the decoder can use.
QAudioFormat CaptureFormat(const DeviceFormats& device, QString& error);

/// @brief Appends the whole frames in `bytes`, interleaved in `format`, to `mono` as floats in
/// -1..1 (the channels averaged) and returns how many bytes they took; the rest, less than a
/// frame, waits for the next bytes.
qsizetype ConvertToMono(QByteArrayView bytes, const QAudioFormat& format, std::vector<float>& mono);

} // namespace quorvel
