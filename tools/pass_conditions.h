/// @brief What a real pass does to the beacon, drawn at random from a seed: the conditions the
/// Morse tests and the benchmark read the beacon through, each a PassRecording ready to render.
#pragma once

#include "pass_recording.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::cw {

enum class PassCondition : std::uint8_t {
    /// A new random phase at every mark, 12-30 WPM, any tone (ebook2cw: its phase restarts at
    /// every mark, 400-1200 Hz).
    RandomPhase,
    /// The phase runs on from mark to mark, 12-30 WPM, any tone (ebook2cw: at a tone that is a
    /// whole number of cycles per dot, so that its restarts do not show).
    ContinuousPhase,
    /// The residual Doppler of a pass: an S-curve of +-400 Hz, 60 Hz/s at closest approach
    /// somewhere in the middle of the transmission.
    Doppler,
    /// The S-curve at 60-100 Hz/s as a radio retuned once a second hears it: steps of up to
    /// 100 Hz.
    DopplerRetuned,
    /// An ordinary QSO 100-300 Hz away, as strong as the beacon.
    Qrm,
    /// The same, 6 dB stronger than the beacon.
    StrongerQrm,
    /// Fading (QSB) of 20 dB at 0.2-1 Hz; the SNR is that at the top of the fades.
    Qsb,
    /// All at once: hand keying +-10-15 %, drift of up to 10 Hz/s, 20 dB fades at 0.2-0.5 Hz,
    /// 15-25 WPM, any tone, a random phase at every mark.
    AllAtOnce,
};

struct ConditionName {
    PassCondition condition;
    std::string_view name; ///< as tables print it
    std::string_view key;  ///< as quorvel-cwgen's --condition takes it
};

inline constexpr std::array<ConditionName, 8> ConditionNames{{
    {PassCondition::RandomPhase, "random phase at every mark", "random-phase"},
    {PassCondition::ContinuousPhase, "continuous phase", "continuous-phase"},
    {PassCondition::Doppler, "Doppler S-curve +-400 Hz, 60 Hz/s", "doppler"},
    {PassCondition::DopplerRetuned, "Doppler, retuned once a second", "doppler-retuned"},
    {PassCondition::Qrm, "QRM as strong, 100-300 Hz away", "qrm"},
    {PassCondition::StrongerQrm, "QRM 6 dB stronger", "stronger-qrm"},
    {PassCondition::Qsb, "QSB 20 dB at 0.2-1 Hz", "qsb"},
    {PassCondition::AllAtOnce, "all at once", "all-at-once"},
}};

std::optional<PassCondition> ConditionByKey(std::string_view key);

/// @brief The beacon sending `beacon` in the condition, at `snrDb` (none: clean), everything
/// the condition leaves open (speed, tone, phase, curve, fades, the QSO beside it) drawn from
/// `seed`. Ebook2cw audio cannot be hand keyed: there the keying stays exact.
PassRecording DrawCondition(PassCondition condition, AudioSource source, const std::string& beacon,
                            std::optional<double> snrDb, std::uint64_t seed,
                            double sampleRate = 22050);

/// @brief `seconds` of ordinary QSOs one after another, each between two stations at nearby
/// tones and their own speeds, and no beacon; at `snrDb` (none: clean) for the reference level.
PassRecording QsoRecording(AudioSource source, double seconds, std::optional<double> snrDb,
                           std::uint64_t seed, double sampleRate = 22050);

/// @brief Two passes in one recording: `first`, then minutes of noise, then `second` at another
/// tone, each with a random phase at every mark (ebook2cw: its own).
PassRecording TwoPasses(AudioSource source, const std::string& first, const std::string& second,
                        std::optional<double> snrDb, std::uint64_t seed, double sampleRate = 22050);

} // namespace quorvel::cw
