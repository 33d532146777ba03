// What the Morse decoder's tests share: beacon texts, running the decoder and the beacon
// reader over samples, and a scratch folder.
#pragma once

#include "beacon_pipeline.h"
#include "beacon_reader.h"
#include "morse_decoder.h"
#include "scratch_folder.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorvel::cw::test {

/// A short mother-unit pass: every tag kind, digits and letters in the fields.
inline constexpr const char* MotherBeacon = "JJ2YPL\nM2 1A3 0FF\nM4 005 02C\nM6 3C1 0A0 2\n";
/// A short daughter-unit pass.
inline constexpr const char* DaughterBeacon = "JJ2YPM\nS1 80 40 64 20\nS2 BC 1E 85 AA\n";

/// The text's lines, without line ends.
std::vector<std::string> Lines(const std::string& text);

/// The lines without the time lines among them.
std::vector<std::string> BeaconLinesOf(std::vector<std::string> lines);

/// The decoder's events for the samples, pushed in blocks of `block` samples.
std::vector<MorseEvent> DecodeEvents(std::span<const float> samples, double rate,
                                     std::size_t block = 4096);

/// The best reading of every character, word gaps as spaces.
std::string PlainText(std::span<const MorseEvent> events);

/// The beacon reader's lines for the events, as written: a doubtful one behind "?".
std::vector<std::string> WrittenLines(std::span<const MorseEvent> events);

/// Their best readings: what was read, sure or not.
std::vector<std::string> BeaconLines(std::span<const MorseEvent> events);

/// Everything the beacon pipeline gives for the samples, pushed in blocks of `block` samples
/// as a recording is read, then finished.
PipelineUpdate ReadThroughPipeline(std::span<const float> samples, double rate,
                                   std::size_t block = 4096);

/// The texts of the lines, as written.
std::vector<std::string> Texts(const std::vector<BeaconLine>& lines);

using quorvel::test::ScratchFolder;

} // namespace quorvel::cw::test
