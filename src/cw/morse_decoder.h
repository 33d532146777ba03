/// @brief The streaming Morse decoder: mono audio in, characters and word gaps out, with the
/// soft information the beacon reader needs and the status and spectrum a live display shows.
#pragma once

#include "morse_event.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief What a live display shows besides the characters, for one signal.
struct MorseStatus {
    int signal = -1; ///< the signal described (see MorseEvent::signal); -1 when none is followed
    bool signalPresent = false;
    double toneHz = 0;       ///< the tone being decoded (tracked or set by hand); 0 before any
    bool toneByHand = false; ///< true after setTone until setAutomaticTone
    double wpm = 0;          ///< estimated speed in words per minute (PARIS); 0 before any
    /// Key-down signal to noise in dB, noise taken in a 2500 Hz bandwidth, as the levels
    /// measured around the tone say; meaningful only while signalPresent.
    double snrDb = 0;
};

/// @brief One row of the spectrum the decoder computes anyway, for a waterfall.
struct SpectrumRow {
    double time = 0;          ///< seconds from the first sample pushed, at the row's centre
    double binHz = 0;         ///< width of one bin; bin k is centred on k * binHz
    std::vector<float> power; ///< dB (a full-scale sine about 0 dB), bins from 0 Hz to 3000 Hz
};

/// @brief A streaming Morse decoder for one mono signal, liquid-dsp style: create it for a
/// sample rate, push blocks of any size, call finish at the end of a recording, and take the
/// events completed so far whenever convenient. It never blocks, starts no thread and keeps
/// no global state, so separate decoders may run on separate threads at once. Memory does not
/// grow with the length of the audio: take the events now and then.
///
/// It follows every signal that stands out anywhere in 300-3000 Hz, each on its own (their
/// events carry the signal's number), through Doppler curves and the sudden retuning of a
/// Doppler-corrected receiver, adapts to 10-35 WPM, Farnsworth spacing, hand-keyed timing,
/// fading and a phase that restarts at every mark, and stays silent on noise alone and on
/// keying too weak to read. Once a signal is found it first learns the speed from the audio
/// since it began, then gives out all of it; after that a character is given out a little over
/// two dot lengths and a tenth of a second after its last mark ends.
class MorseDecoder {
public:
    static constexpr double MinSampleRate = 8000;
    static constexpr double MaxSampleRate = 192000;
    static constexpr double MinToneHz = 300;
    static constexpr double MaxToneHz = 3000;

    /// @brief A decoder for this rate, or nothing with the reason in `error`.
    static std::unique_ptr<MorseDecoder> Create(double sampleRate, std::string& error);

    ~MorseDecoder();
    MorseDecoder(const MorseDecoder&) = delete;
    MorseDecoder& operator=(const MorseDecoder&) = delete;

    /// @brief Decodes the next samples (any count, including none).
    void push(std::span<const float> samples);

    /// @brief The audio has ended: the last character and word gap are given out. Pushing
    /// after finish starts a new stretch of audio whose times continue the old one.
    void finish();

    /// @brief The events completed since the last call, oldest first.
    std::vector<MorseEvent> takeEvents();

    /// @brief The status of the signal set by hand, or else of the strongest signal followed.
    MorseStatus status() const;
    /// @brief The status of one signal while it is followed (signal -1 once it is not).
    MorseStatus status(int signal) const;

    /// @brief Keep at most `rows` spectrum rows for takeSpectrum (oldest dropped first); 0, the
    /// default, keeps none. Rows come at a steady rate of about 32 a second.
    void keepSpectrum(std::size_t rows);
    std::vector<SpectrumRow> takeSpectrum();

    /// @brief Decode the tone at this frequency (clamped to 300-3000 Hz) from now on, still
    /// following small drift, instead of searching for signals: the signals followed so far
    /// are let go.
    void setTone(double hz);
    /// @brief Back to finding the tone automatically.
    void setAutomaticTone();

private:
    struct Impl;
    explicit MorseDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvel::cw
