/*
 * Chooses the format to capture a sound device in and turns the captured bytes into the mono
 * floats the Morse decoder takes. CaptureFormat limits the device's rate range to the decoder's.
 * It asks for mono float at 48 kHz when the device allows that, and otherwise falls back to the
 * device's preferred rate and channel count and a sample format that can be read. ConvertToMono
 * takes a format from CaptureFormat, dispatches on its sample type and averages each whole
 * interleaved frame. It returns the bytes used, so the caller keeps a partial frame for the next
 * read.
 */
#include "sample_format.h"

#include "morse_decoder.h"

#include <QAudioDevice>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace quorvel {
namespace {

/// What the sound card is asked for first: mono floats, at a rate every sound server offers.
constexpr int WantedSampleRate = 48000;

// The decoder's rate limits as whole Hz; CaptureFormat intersects the device's range with them.
constexpr int MinimumRate = static_cast<int>(cw::MorseDecoder::MinSampleRate);
constexpr int MaximumRate = static_cast<int>(cw::MorseDecoder::MaxSampleRate);

/// One sample of the format as -1..1; `at` points at its first byte, in the machine's order
/// (Qt Multimedia delivers native byte order).
template <typename Sample> float Read(const char* at) {
    Sample sample;
    std::memcpy(&sample, at, sizeof sample);
    if constexpr (std::is_same_v<Sample, float>) {
        return sample;
    } else if constexpr (std::is_same_v<Sample, std::uint8_t>) {
        // Unsigned 8-bit centres on 128: 0 gives -1, 128 gives 0, 255 gives about 0.992.
        return (static_cast<float>(sample) - 128.0f) / 128.0f;
    } else {
        // Signed integers: full scale is the magnitude of the most negative value.
        constexpr double FullScale = static_cast<double>(std::numeric_limits<Sample>::max()) + 1;
        // FullScale is computed in double, so max()+1 cannot overflow even for Int32; for Int16,
        // -32768 gives exactly -1 and 32767 about 0.99997.
        return static_cast<float>(static_cast<double>(sample) / FullScale);
    }
}

template <typename Sample>
qsizetype Convert(QByteArrayView bytes, int channels, std::vector<float>& mono) {
    const qsizetype frameBytes = qsizetype{channels} * qsizetype{sizeof(Sample)};
    // Integer division drops a trailing partial frame: 10 bytes of stereo Int16 (4-byte frames)
    // give 2 frames, 8 bytes used and 2 left over.
    const qsizetype frames = bytes.size() / frameBytes;
    mono.reserve(mono.size() + static_cast<std::size_t>(frames));
    const char* at = bytes.data();
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            sum += Read<Sample>(at);
            at += sizeof(Sample);
        }
        // Averaging keeps the result in -1..1 whatever the channel count.
        mono.push_back(sum / static_cast<float>(channels));
    }
    return frames * frameBytes;
}

/// The sample formats that can be read, finest first.
constexpr std::array ReadableFormats{QAudioFormat::Float, QAudioFormat::Int32, QAudioFormat::Int16,
                                     QAudioFormat::UInt8};

bool Readable(QAudioFormat::SampleFormat format) {
    return std::ranges::find(ReadableFormats, format) != ReadableFormats.end();
}

} // namespace

DeviceFormats DeviceFormats::Of(const QAudioDevice& device) {
    return {device.preferredFormat(), device.minimumSampleRate(), device.maximumSampleRate(),
            device.minimumChannelCount(), device.supportedSampleFormats()};
}

QAudioFormat CaptureFormat(const DeviceFormats& device, QString& error) {
    error.clear();
    const int lowest = std::max(device.minimumSampleRate, MinimumRate);
    const int highest = std::min(device.maximumSampleRate, MaximumRate);
    // The device's range and the decoder's do not overlap, so no rate works.
    if (lowest > highest) {
        error = QStringLiteral("it records at %1 to %2 Hz, and decoding needs a rate between "
                               "%3 and %4 Hz")
                    .arg(device.minimumSampleRate)
                    .arg(device.maximumSampleRate)
                    .arg(MinimumRate)
                    .arg(MaximumRate);
        return {};
    }
    QAudioFormat format;
    // The direct path needs the device to allow one channel, 48 kHz within the shared range, and
    // Float samples.
    if (device.minimumChannelCount <= 1 && lowest <= WantedSampleRate &&
        WantedSampleRate <= highest && device.sampleFormats.contains(QAudioFormat::Float)) {
        format.setChannelCount(1);
        format.setSampleRate(WantedSampleRate);
        format.setSampleFormat(QAudioFormat::Float);
        return format;
    }
    const QAudioFormat& preferred = device.preferred;
    // A preferred format without a rate reports 0; 48 kHz stands in, then the clamp brings either
    // one into the shared range.
    const int rate = preferred.sampleRate() > 0 ? preferred.sampleRate() : WantedSampleRate;
    format.setSampleRate(std::clamp(rate, lowest, highest));
    // Never fewer channels than the device's minimum, and never zero.
    format.setChannelCount(std::max({preferred.channelCount(), device.minimumChannelCount, 1}));
    if (Readable(preferred.sampleFormat())) {
        format.setSampleFormat(preferred.sampleFormat());
    } else {
        // The finest format the device offers that can be read.
        for (const QAudioFormat::SampleFormat candidate : ReadableFormats) {
            if (device.sampleFormats.contains(candidate)) {
                format.setSampleFormat(candidate);
                break;
            }
        }
    }
    // Neither the preferred format nor any offered one could be read.
    if (!Readable(format.sampleFormat())) {
        error = QStringLiteral("it offers no sample format that can be read (8, 16 or 32-bit "
                               "integers, or 32-bit floats)");
        return {};
    }
    return format;
}

qsizetype ConvertToMono(QByteArrayView bytes, const QAudioFormat& format,
                        std::vector<float>& mono) {
    // A format reporting no channels is read as mono, which also avoids dividing by zero.
    const int channels = std::max(format.channelCount(), 1);
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        return Convert<std::uint8_t>(bytes, channels, mono);
    case QAudioFormat::Int16:
        return Convert<std::int16_t>(bytes, channels, mono);
    case QAudioFormat::Int32:
        return Convert<std::int32_t>(bytes, channels, mono);
    case QAudioFormat::Float:
        return Convert<float>(bytes, channels, mono);
    default:
        // An unreadable format appends nothing but reports every byte used, so the caller does not
        // keep it.
        return bytes.size();
    }
}

} // namespace quorvel
