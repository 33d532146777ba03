// Feeds arbitrary bytes to the decoding pass, the line check and the field reader: once as
// UTF-16 code units, once a byte per code unit (so that the ASCII sample logs are meaningful
// seeds). Checks that the counts stay sane over tables earlier inputs left behind, and that
// decoding with any line break gives what decoding the text with CR LF line ends gives. Then
// streams the bytes as UTF-8, cut into blocks where the input says, and checks that the stream
// gives what the pass over the whole converted text gives, also after lines that fill every table,
// where most lines are counted in bulk. Last, every width of counting in bulk must find the same
// in the input's lines.
#include "bulk_counted.h"
#include "decoder.h"
#include "line_check.h"
#include "line_reading.h"
#include "stream_decoder.h"
#include "whole_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void DecodeEveryWay(const std::u16string& text) {
    static quorvel::TelemetryState reused;
    quorvel::DecodeTelemetryText(text, reused);
    for (const quorvel::FrameTable& table : reused.tables) {
        Require(table.count() >= 0 && table.storedCount() <= quorvel::FrameTableCapacity);
    }

    std::u16string normalized;
    quorvel::NormalizeLineBreaks(text, normalized);
    quorvel::TelemetryState viaCrLf;
    quorvel::DecodeTelemetryText(normalized, viaCrLf);
    quorvel::TelemetryState anyBreaks;
    quorvel::DecodeTelemetryText(text, anyBreaks, quorvel::LineBreaks::Any);
    Require(quorvel::test::SameState(viaCrLf, anyBreaks));

    // The same places by line and column; positions differ where CR LF replaced one character.
    const std::vector<quorvel::LineFinding> viaCrLfFindings =
        quorvel::CheckTelemetryText(normalized);
    const std::vector<quorvel::LineFinding> anyBreakFindings =
        quorvel::CheckTelemetryText(text, quorvel::LineBreaks::Any);
    Require(viaCrLfFindings.size() == anyBreakFindings.size());
    for (std::size_t i = 0; i < anyBreakFindings.size(); ++i) {
        const quorvel::LineFinding& a = viaCrLfFindings[i];
        const quorvel::LineFinding& b = anyBreakFindings[i];
        Require(a.line == b.line && a.column == b.column && a.length == b.length &&
                a.message == b.message);
        Require(b.position < text.size()); // every finding marks a character of the text
    }
}

/// Lines enough to fill every kind's table, each with all its fields.
const std::string& FullTables() {
    static const std::string lines = [] {
        std::string text;
        for (int n = 0; n < quorvel::FrameTableCapacity; ++n) {
            for (const auto& [type, tag] : quorvel::FrameKinds) {
                const auto digits = quorvel::LayoutOf(type).lastCharacter;
                text += std::string(tag) + std::string(static_cast<std::size_t>(digits - 2), '1') +
                        "\r\n";
            }
        }
        return text;
    }();
    return lines;
}

/// Streams the bytes, the first block `small` bytes and the others 4099: decoded alone, and also
/// checked when asked (which takes none of the short cuts of decoding alone).
void StreamEveryWay(std::string_view bytes, std::size_t small, bool alsoCheck) {
    const quorvel::test::WholeTextResult whole = quorvel::test::DecodeWholeText(bytes, alsoCheck);
    const auto stream = [&](quorvel::StreamDecoder::FindingSink sink) {
        quorvel::StreamDecoder decoder(std::move(sink));
        for (std::size_t at = 0, block = small; at < bytes.size(); at += block, block = 4099) {
            decoder.push(bytes.substr(at, block));
        }
        decoder.finish();
        Require(quorvel::test::SameState(decoder.state(), whole.state));
        Require(decoder.replacements() == whole.replacements);
    };
    stream({});
    if (alsoCheck) {
        std::vector<quorvel::LineFinding> findings;
        stream([&findings](const quorvel::LineFinding& finding) { findings.push_back(finding); });
        Require(findings == whole.findings);
    }
}

void CountEveryWidth(std::string_view bytes) {
    const std::span<const quorvel::detail::BulkCounter> counters = quorvel::detail::BulkCounters();
    if (counters.size() < 2 || bytes.size() < 2) {
        return;
    }
    // From the second byte to the last line break the narrowest count takes in its steps.
    std::string_view stretch = bytes.substr(
        1, static_cast<std::size_t>((quorvel::detail::BulkSteps - 1) * counters.front().width));
    while (!stretch.empty() && stretch.back() != '\r' && stretch.back() != '\n') {
        stretch.remove_suffix(1);
    }
    std::string_view after = bytes.substr(1 + stretch.size());
    if (stretch.empty() || (stretch.back() == '\r' && after.starts_with('\n'))) {
        return;
    }
    const quorvel::test::BulkCounted first =
        quorvel::test::CountInBulk(counters.front(), bytes[0], stretch, after);
    for (const quorvel::detail::BulkCounter& counter : counters.subspan(1)) {
        Require(quorvel::test::CountInBulk(counter, bytes[0], stretch, after) == first);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    DecodeEveryWay(text);
    DecodeEveryWay(std::u16string(data, data + size));
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Block sizes from the input's first byte, so that the fuzzer finds the cuts that matter.
    const std::size_t small = size == 0 ? 1 : 1 + data[0] % 23;
    StreamEveryWay(bytes, small, true);
    // Once every table is full, most lines are counted in bulk (which checking never does).
    StreamEveryWay(FullTables() + std::string(bytes), small + FullTables().size(), false);
    CountEveryWidth(bytes);

    const std::int32_t value = quorvel::HexValue(std::u16string_view(text).substr(0, 3));
    Require(value >= 0 && value <= 0xFFF); // three characters never read beyond 0xFFF
    quorvel::HexValue(text);
    return 0;
}
