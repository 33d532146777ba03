// How the command-line decoder read its input before it streamed: the whole file converted to
// UTF-16, its line breaks turned into CR LF, then one pass and one check over the copy. Kept as
// the reference that the streaming decoder must match, and a generated corpus to match it on.
#pragma once

#include "decoder.h"
#include "line_check.h"
#include "utf8.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct WholeTextResult {
    TelemetryState state;
    /// Places counted in the text as read, lines ending at any line break.
    std::vector<LineFinding> findings;
    Utf8Replacements replacements;
};

/// The findings are left out unless `check`.
inline WholeTextResult DecodeWholeText(std::string_view bytes, bool check = true) {
    WholeTextResult result;
    const std::u16string text = Utf8ToUtf16(bytes, &result.replacements);
    std::u16string normalized;
    NormalizeLineBreaks(text, normalized);
    DecodeTelemetryText(normalized, result.state);
    if (check) {
        result.findings = CheckTelemetryText(text, LineBreaks::Any);
    }
    return result;
}

/// Whether two states hold the same header, counts, records and times, all positions included.
inline bool SameState(const TelemetryState& a, const TelemetryState& b) {
    if (a.header != b.header) {
        return false;
    }
    for (const auto& [type, tag] : FrameKinds) {
        if (a.table(type).count() != b.table(type).count()) {
            return false;
        }
        for (int n = 1; n <= FrameTableCapacity; ++n) {
            if (a.table(type).record(n) != b.table(type).record(n) ||
                a.table(type).time(n) != b.table(type).time(n)) {
                return false;
            }
        }
    }
    return true;
}

/// A seeded log of about `bytes` bytes as UTF-8 files come: telemetry of every kind in any case
/// and spacing, callsigns, time lines and notes that look like them, non-ASCII text, invalid
/// UTF-8, every line break (CR LF, LF, CR, U+2028, U+2029), empty lines and now and then a very
/// long line; and long runs of plain ASCII passes, as most of a real log is, time lines among
/// them.
inline std::string GeneratedCorpus(std::size_t bytes, std::uint32_t seed) {
    static const std::vector<std::string_view> lines{"JJ2YPM",
                                                     "jj2 ypl",
                                                     "JJ2YPL 599",
                                                     "S1 80 40 64 20",
                                                     "s2 bc 1f 85 aa",
                                                     "M2 1A3 0FF",
                                                     "m4 005 02C",
                                                     "M6 3C1 0A0 2",
                                                     "S1 9C 41 63 2O",
                                                     "HI HI 73 de QZ7VX",
                                                     " S1 81 41 61 21",
                                                     "S 2 80 80 80 80",
                                                     "M2\t1A3",
                                                     "",
                                                     "  ",
                                                     "S",
                                                     "M6 3C1 0A0 2 FF",
                                                     "S1 T8 44 60 28",
                                                     "S1 \xC3\xA9\xC3\xA9 40",
                                                     "M2 \xF0\x9F\x93\xA1 1A3",
                                                     "S2 8\xE2\x82 80",
                                                     "\xFF\xFEM4 001",
                                                     "M4 0\xC0\xAF 02C",
                                                     "\xEF\xBB\xBFS1 80",
                                                     "JJ2YP\xE2\x80\xA8M",
                                                     "\xED\xA0\x80 S2 80 80",
                                                     "# 2026-12-13T10:22:05Z",
                                                     "#+00:01:23   ",
                                                     "# 2026-12-13t10:22:05z",
                                                     " # +00:01:24",
                                                     "# +00:01:25 M2 001",
                                                     "#\xC3\xA9 2026-12-13T10:22:06Z"};
    static const std::vector<std::string_view> breaks{"\r\n", "\r\n",         "\r\n",        "\n",
                                                      "\r",   "\xE2\x80\xA8", "\xE2\x80\xA9"};
    static const std::vector<std::string_view> plain{
        "JJ2YPM",     "jj2ypl",       "S1 80 40 64 20",    "s2 bc 1f 85 aa", "M2 1A3 0FF",
        "m4 005 02C", "M6 3C1 0A0 2", "HI HI 73 de QZ7VX", "JJ2YPM JJ2YPM",  "",
        "M6"};
    // Rare enough in a run that most of it is still counted in bulk.
    static const std::vector<std::string_view> plainTimeLines{"# 2026-12-13T10:23:40Z",
                                                              "#+01:02:03", "# note"};
    std::mt19937 random(seed);
    std::string corpus;
    while (corpus.size() < bytes) {
        if (random() % 200 == 0) {
            const std::string_view lineBreak = breaks[random() % 4];
            for (std::uint32_t n = 500 + random() % 3000; n > 0; --n) {
                corpus += random() % 300 == 0 ? plainTimeLines[random() % plainTimeLines.size()]
                                              : plain[random() % plain.size()];
                corpus += lineBreak;
            }
        } else if (random() % 5000 == 0) {
            // A line far longer than any block, its tag at the start or after many spaces.
            const std::size_t length = 100'000 + random() % 300'000;
            const std::uint32_t start = random() % 4;
            corpus += start == 0   ? "S2 81 82 83 84"
                      : start == 1 ? std::string(length / 2, ' ') + "M2 7"
                      : start == 2 ? "#" + std::string(length / 2, ' ') + "2026-12-14T00:00:00Z"
                                   : "# +00:00:07";
            corpus.append(length / 2, start == 2 || random() % 2 == 0 ? ' ' : 'X');
        } else {
            corpus += lines[random() % lines.size()];
        }
        corpus += breaks[random() % breaks.size()];
    }
    return corpus;
}

} // namespace quorvel::test
