// Feeds arbitrary bytes to the decoding pass, the line check and the field reader: once as
// UTF-16 code units, once a byte per code unit (so that the ASCII sample logs are meaningful
// seeds). Checks that the counts stay sane over tables earlier inputs left behind, and that
// decoding with any line break gives what decoding the text with CR LF line ends gives. Then
// streams the bytes as UTF-8, cut into blocks where the input says, and checks that the stream
// gives what the pass over the whole converted text gives.
#include "decoder.h"
#include "line_check.h"
#include "stream_decoder.h"
#include "whole_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool SameResult(const quorvel::TelemetryState& a, const quorvel::TelemetryState& b) {
    if (a.header != b.header) {
        return false;
    }
    for (const auto& [type, tag] : quorvel::FrameKinds) {
        const quorvel::FrameTable& left = a.table(type);
        const quorvel::FrameTable& right = b.table(type);
        if (left.count() != right.count()) {
            return false;
        }
        for (int n = 1; n <= left.storedCount(); ++n) {
            if (left.record(n) != right.record(n)) {
                return false;
            }
        }
    }
    return true;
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
    Require(SameResult(viaCrLf, anyBreaks));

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

void StreamEveryWay(std::string_view bytes) {
    const quorvel::test::WholeTextResult whole = quorvel::test::DecodeWholeText(bytes);
    // Block sizes from the input's first bytes, so that the fuzzer finds the cuts that matter.
    const std::size_t small = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 23;
    for (const bool check : {false, true}) {
        std::vector<quorvel::LineFinding> findings;
        quorvel::StreamDecoder::FindingSink sink;
        if (check) {
            sink = [&findings](const quorvel::LineFinding& finding) {
                findings.push_back(finding);
            };
        }
        quorvel::StreamDecoder decoder(std::move(sink));
        for (std::size_t at = 0, block = small; at < bytes.size(); at += block, block = 4099) {
            decoder.push(bytes.substr(at, block));
        }
        decoder.finish();
        Require(quorvel::test::SameState(decoder.state(), whole.state));
        Require(decoder.replacements() == whole.replacements);
        Require(!check || findings == whole.findings);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    DecodeEveryWay(text);
    DecodeEveryWay(std::u16string(data, data + size));
    StreamEveryWay(std::string_view(reinterpret_cast<const char*>(data), size));

    const std::int32_t value = quorvel::HexValue(std::u16string_view(text).substr(0, 3));
    Require(value >= 0 && value <= 0xFFF); // three characters never read beyond 0xFFF
    quorvel::HexValue(text);
    return 0;
}
