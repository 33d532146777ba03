/// @brief The beacon's signal path, the same for a recording and for the sound card: mono
/// samples go through the Morse decoder and a beacon reader for each signal it follows, and
/// what a live display shows is gathered on the way (level, decoder status, spectrum rows, the
/// characters as decoded).
#pragma once

#include "beacon_reader.h"
#include "morse_decoder.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief The level of digital silence, dB full scale: the meter's floor.
inline constexpr double SilenceDb = -100;

/// @brief What the pipeline produced since the previous take.
struct PipelineUpdate {
    /// Completed lines of every signal, oldest first: the beacon's lines, sure or doubtful, and
    /// other text on lines of its own.
    std::vector<BeaconLine> lines;
    /// The decoded characters (each one's best reading), a space for each word gap, and a line
    /// break after the character that completed a line, and where the next character comes
    /// from another signal.
    std::string characters;
    /// The decoder's status after the last sample.
    MorseStatus status;
    /// The highest sample magnitude, dB full scale; SilenceDb for none or silence.
    double peakDb = SilenceDb;
    /// Spectrum rows 0-3000 Hz, oldest first, for a waterfall.
    std::vector<SpectrumRow> spectrum;
};

/// @brief One run over one stretch of audio: create it for the sample rate, push the samples as
/// they arrive, take what they produced whenever convenient, and finish when the audio ends so
/// that the lines the readers still hold are completed. Memory stays bounded as long as
/// updates are taken.
///
/// Each signal the decoder follows has a reader of its own, so one signal's text never enters
/// another's lines. The beacon is the signal whose text reads as the beacon, not the strongest:
/// a signal is taken for the beacon once it has given a sure beacon line, or while no other is
/// heard. Another signal's lines are written as heard, on lines of their own, even where its
/// reader found the shape of a doubtful beacon line in them. A signal not heard for
/// QuietSeconds has ended, and its reader gives out what it held.
class BeaconPipeline {
public:
    /// @brief Spectrum rows kept between takes: a couple of seconds' worth (rows come at about
    /// 32 a second), so that a display that falls behind gets the latest rows, not a backlog.
    static constexpr std::size_t KeptSpectrumRows = 64;

    /// @brief A pipeline for this rate, or nothing with the reason in `error`. It keeps up to
    /// `spectrumRows` spectrum rows between takes (KeptSpectrumRows for a live display); a
    /// recording read to its end has no waterfall to show them on, and skips making them.
    static std::unique_ptr<BeaconPipeline> Create(double sampleRate, std::string& error,
                                                  std::size_t spectrumRows = 0);

    ~BeaconPipeline();
    BeaconPipeline(const BeaconPipeline&) = delete;
    BeaconPipeline& operator=(const BeaconPipeline&) = delete;

    void push(std::span<const float> samples);
    /// @brief The audio has ended: the last characters and every pending line come out.
    void finish();
    /// @brief Everything produced since the previous take.
    PipelineUpdate take();

    /// @brief Decode the tone at this frequency from now on (see MorseDecoder::setTone).
    void setTone(double hz);
    void setAutomaticTone();

    /// @brief Whether any character was decoded so far: a recording without one holds no Morse.
    bool heardCharacters() const { return heardCharacters_; }

private:
    /// A signal not heard for this long has ended: what its reader holds comes out.
    static constexpr double QuietSeconds = 10;

    /// What is read of one signal.
    struct Signal {
        BeaconReader reader;
        bool beacon = false;  ///< it has given a sure beacon line
        double lastHeard = 0; ///< seconds: the end of its last event
    };

    explicit BeaconPipeline(std::unique_ptr<MorseDecoder> decoder);
    void collect();
    void append(const std::string& text);
    /// Moves the lines the signal's reader completed into the update, ending the characters'
    /// line. `others` tells whether another signal is being heard.
    void addLines(Signal& signal, bool others);
    /// Finishes the readers of the signals not heard since `before`, and forgets them.
    void endQuietSignals(double before);

    std::unique_ptr<MorseDecoder> decoder_;
    std::map<int, Signal> signals_;
    PipelineUpdate pending_;
    float peak_ = 0;
    /// The last character given out, across takes; a line break at the start.
    char last_ = '\n';
    int lastSignal_ = 0; ///< the signal of the last character given out
    bool heardCharacters_ = false;
};

} // namespace quorvel::cw
