/*
 * Builds benchmark input from a fixed table of beacon lines, picked by a Mersenne Twister with a
 * fixed seed so that every run makes the same text. GeneratedBeaconLog builds it in memory as
 * UTF-16. WriteBeaconLog and WriteSingleLine stream it to a file through WriteInPieces.
 */
#include "beacon_log.h"

#include <array>
#include <fstream>
#include <random>
#include <string_view>

namespace quorvel {
namespace {

/// The lines of the generated log, drawn at random with a fixed seed.
class BeaconLines {
public:
    // Each object starts its own generator at the same seed, so every new BeaconLines gives the
    // same sequence of lines.
    std::string_view next() { return Pass[random_() % Pass.size()]; }

private:
    static constexpr std::array<std::string_view, 9> Pass{
        "JJ2YPM",       "S1 80 40 64 20", "s2 bc 1f 85 aa", "M2 1A3 0FF",       "m4 005 02C",
        "M6 3C1 0A0 2", "JJ2YPL",         "S1 9C 41 63 2O", "HI HI 73 de QZ7VX"};
    std::mt19937 random_{2018};
};

/// Writes `bytes` bytes, each piece as `fill` makes it.
template <typename Fill>
void WriteInPieces(const std::filesystem::path& path, std::size_t bytes, Fill&& fill) {
    constexpr std::size_t Piece = std::size_t{1} << 20;
    std::ofstream file(path, std::ios::binary);
    std::string piece;
    for (std::size_t written = 0; written < bytes; written += piece.size()) {
        piece.clear();
        fill(piece, Piece);
        // Fill overshoots Piece by up to a line, and only the last piece is cut: for 2.5 MiB, two
        // pieces of just over 1 MiB, then what remains.
        piece.resize(std::min(piece.size(), bytes - written));
        file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
}

} // namespace

std::u16string GeneratedBeaconLog(std::size_t characters) {
    BeaconLines lines;
    std::u16string log;
    // The loop overshoots by at most one line plus CR LF (19 units for the longest line), within
    // the 32 reserved.
    log.reserve(characters + 32);
    while (log.size() < characters) {
        const std::string_view line = lines.next();
        log.append(line.begin(), line.end());
        log += u"\r\n";
    }
    // May cut the last line partway through, so the size is exact.
    log.resize(characters);
    return log;
}

void WriteBeaconLog(const std::filesystem::path& path, std::size_t bytes) {
    BeaconLines lines;
    WriteInPieces(path, bytes, [&lines](std::string& piece, std::size_t size) {
        while (piece.size() < size) {
            piece += lines.next();
            piece += "\r\n";
        }
    });
}

void WriteSingleLine(const std::filesystem::path& path, std::size_t bytes) {
    WriteInPieces(path, bytes, [](std::string& piece, std::size_t size) {
        while (piece.size() < size) {
            piece += "S1 80 40 64 20 ";
        }
    });
}

} // namespace quorvel
