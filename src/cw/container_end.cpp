#include "container_end.h"

#include <algorithm>
#include <array>

namespace quorvel::cw {
namespace {

std::uint32_t Byte(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
    return Byte(bytes, at) << 24 | Byte(bytes, at + 1) << 16 | Byte(bytes, at + 2) << 8 |
           Byte(bytes, at + 3);
}

std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
    return Byte(bytes, at) | Byte(bytes, at + 1) << 8 | Byte(bytes, at + 2) << 16 |
           Byte(bytes, at + 3) << 24;
}

// MPEG audio frame headers (ISO 11172-3 and 13818-3, with the unofficial MPEG 2.5): bit rates in
// kbit/s by bit-rate index 1 to 14, for MPEG-1 layers I, II, III and MPEG-2/2.5 layers I, II+III.
constexpr std::array<std::array<int, 14>, 5> KbitRates{{
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
/// Sample rates in Hz of MPEG-1 by sample-rate index; MPEG-2 halves them, MPEG 2.5 quarters them.
constexpr std::array<int, 3> Mpeg1Rates{44100, 48000, 32000};

// Ogg pages (RFC 3533): "OggS", version 0, header type, granule position (8), serial number (4),
// page sequence (4), checksum (4), segment count; then the segment table and the body.
constexpr std::size_t OggHeaderBytes = 27;
constexpr unsigned OggFirstPage = 0x02;
constexpr unsigned OggLastPage = 0x04;
/// Streams open at once beyond which the end is no longer judged: real files interleave a few.
constexpr std::size_t MaxOggStreams = 1024;

constexpr std::size_t Id3HeaderBytes = 10;
constexpr std::size_t MpegHeaderBytes = 4;
/// A Xing or LAME count is taken to exclude its own frame; one frame of slack allows for an
/// encoder that counts it too.
constexpr std::uint32_t XingCountSlack = 1;

/// Tags that may follow the last MPEG audio frame: ID3v1, APE, Lyrics3 and an appended ID3v2.
constexpr std::array<std::string_view, 4> MpegTrailers{"TAG", "APET", "LYRI", "ID3"};

} // namespace

std::optional<MpegFrame> ReadMpegFrameHeader(std::string_view header) {
    if (header.size() < MpegHeaderBytes || Byte(header, 0) != 0xFF ||
        (Byte(header, 1) & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const std::uint32_t version = Byte(header, 1) >> 3 & 3;   // 0: 2.5, 2: 2, 3: 1
    const std::uint32_t layerBits = Byte(header, 1) >> 1 & 3; // 1: III, 2: II, 3: I
    const std::uint32_t rateIndex = Byte(header, 2) >> 4;
    const std::uint32_t sampleRateIndex = Byte(header, 2) >> 2 & 3;
    if (version == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 ||
        sampleRateIndex == 3) {
        return std::nullopt;
    }
    const int layer = 4 - static_cast<int>(layerBits);
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int bitRate = KbitRates[static_cast<std::size_t>(table)][rateIndex - 1] * 1000;
    const int sampleRate = Mpeg1Rates[sampleRateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    const int padding = static_cast<int>(Byte(header, 2) >> 1 & 1);
    MpegFrame frame;
    // Layer I counts in 4-byte slots of 384 samples; layer II and III in bytes, 1152 samples a
    // frame, except MPEG-2/2.5 layer III with 576.
    if (layer == 1) {
        frame.bytes = (12 * bitRate / sampleRate + padding) * 4;
    } else {
        const int samples = layer == 3 && !mpeg1 ? 576 : 1152;
        frame.bytes = samples / 8 * bitRate / sampleRate + padding;
    }
    const bool mono = (Byte(header, 3) >> 6) == 3;
    const bool crc = (Byte(header, 1) & 1) == 0;
    frame.sideInfoBytes = (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + (crc ? 2 : 0);
    frame.kind = static_cast<unsigned char>((Byte(header, 1) & 0x1E) << 2 | sampleRateIndex);
    return frame;
}

void ContainerEndCheck::push(std::string_view bytes) {
    if (!Reads(container_)) {
        return;
    }
    if (!started_) {
        started_ = true;
        expectHeader();
    }
    while (!bytes.empty() && step_ != Step::Done) {
        if (step_ == Step::Body) {
            const std::size_t passed =
                static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
            skip_ -= passed;
            bytes.remove_prefix(passed);
            if (skip_ == 0) {
                endBody();
            }
            continue;
        }
        const std::size_t taken = std::min(need_ - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (pending_.size() == need_) {
            take();
        }
    }
}

void ContainerEndCheck::take() {
    switch (step_) {
    case Step::Header:
        if (container_ == Container::Ogg) {
            takeOggHeader();
        } else {
            takeMpegHeader();
        }
        return;
    case Step::Id3Header:
        takeId3Header();
        return;
    case Step::FirstFrame:
        takeFirstMpegFrame(*first_);
        return;
    case Step::Resync: {
        const std::optional<MpegFrame> frame =
            container_ == Container::Mpeg ? ReadMpegFrameHeader(pending_) : std::nullopt;
        if (container_ == Container::Ogg
                ? pending_.starts_with("OggS")
                : frame && (streamKind_ == 0 || frame->kind == streamKind_)) {
            // In step again: the header's first bytes are gathered already.
            step_ = Step::Header;
            need_ = container_ == Container::Ogg ? OggHeaderBytes : MpegHeaderBytes;
            if (pending_.size() == need_) {
                take();
            }
        } else {
            pending_.erase(0, 1);
        }
        return;
    }
    case Step::Body:
    case Step::Done:
        return;
    }
}

void ContainerEndCheck::expectHeader() {
    pending_.clear();
    step_ = Step::Header;
    need_ = container_ == Container::Ogg ? OggHeaderBytes : MpegHeaderBytes;
}

void ContainerEndCheck::startBody(std::uint64_t bytes, bool frame) {
    step_ = Step::Body;
    skip_ = bytes;
    bodyIsFrame_ = frame;
    if (skip_ == 0) {
        endBody();
    }
}

void ContainerEndCheck::endBody() {
    // A page or frame is complete once its body has passed.
    if (container_ == Container::Ogg) {
        const unsigned type = Byte(pending_, 5);
        const std::uint32_t serial = LittleEndian32(pending_, 14);
        if ((type & OggFirstPage) != 0) {
            openStreams_.insert(serial);
        }
        if ((type & OggLastPage) != 0) {
            openStreams_.erase(serial);
        }
        if (openStreams_.size() > MaxOggStreams) {
            tooManyStreams_ = true;
            step_ = Step::Done;
            return;
        }
    } else if (bodyIsFrame_) {
        ++completeFrames_;
    }
    expectHeader();
}

void ContainerEndCheck::takeOggHeader() {
    if (pending_.size() == OggHeaderBytes) {
        if (!pending_.starts_with("OggS") || pending_[4] != '\0') {
            lostSync();
            return;
        }
        need_ = OggHeaderBytes + Byte(pending_, 26); // then the segment table
        if (need_ > OggHeaderBytes) {
            return;
        }
    }
    std::uint64_t body = 0;
    for (std::size_t i = OggHeaderBytes; i < pending_.size(); ++i) {
        body += Byte(pending_, i);
    }
    startBody(body, false);
}

void ContainerEndCheck::takeMpegHeader() {
    const bool audioBegun = streamKind_ != 0;
    if (pending_.starts_with("ID3") && !audioBegun) {
        step_ = Step::Id3Header;
        need_ = Id3HeaderBytes;
        return;
    }
    const std::optional<MpegFrame> frame = ReadMpegFrameHeader(pending_);
    if (!frame || (audioBegun && frame->kind != streamKind_)) {
        const auto isTrailer = [this](std::string_view tag) {
            return pending_.starts_with(tag.substr(0, 3));
        };
        if (audioBegun && std::any_of(MpegTrailers.begin(), MpegTrailers.end(), isTrailer)) {
            step_ = Step::Done; // the audio has ended; tags follow
        } else {
            lostSync();
        }
        return;
    }
    if (!audioBegun) {
        streamKind_ = frame->kind;
        first_ = frame;
        step_ = Step::FirstFrame;
        need_ = static_cast<std::size_t>(frame->bytes);
        return;
    }
    startBody(static_cast<std::uint64_t>(frame->bytes) - MpegHeaderBytes, true);
}

void ContainerEndCheck::takeFirstMpegFrame(const MpegFrame& frame) {
    // A Xing or LAME ("Info") header in place of the first frame's audio says how many frames
    // follow it.
    const auto at = static_cast<std::size_t>(MpegHeaderBytes + frame.sideInfoBytes);
    const std::string_view bytes = pending_;
    const std::string_view tag = bytes.size() >= at + 12 ? bytes.substr(at, 4) : "";
    if ((tag == "Xing" || tag == "Info") && (BigEndian32(bytes, at + 4) & 1) != 0) {
        promisedFrames_ = BigEndian32(bytes, at + 8);
    } else {
        ++completeFrames_;
    }
    expectHeader();
}

void ContainerEndCheck::takeId3Header() {
    // "ID3", version, flags, then the tag's size in four 7-bit bytes; a footer adds a header's
    // length.
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < Id3HeaderBytes; ++i) {
        size = size << 7 | (Byte(pending_, i) & 0x7F);
    }
    if ((Byte(pending_, 5) & 0x10) != 0) {
        size += Id3HeaderBytes;
    }
    startBody(size, false);
}

void ContainerEndCheck::lostSync() {
    step_ = Step::Resync;
    need_ = 4;
    pending_.erase(0, 1);
}

std::optional<std::string> ContainerEndCheck::finish() const {
    if (!started_) {
        return std::nullopt;
    }
    if (container_ == Container::Ogg) {
        const bool cutInPage = step_ == Step::Body || (step_ == Step::Header && !pending_.empty());
        if (!tooManyStreams_ && (cutInPage || !openStreams_.empty())) {
            return "truncated recording: the Ogg stream ends without its last page";
        }
        return std::nullopt;
    }
    if (promisedFrames_ && completeFrames_ + XingCountSlack < *promisedFrames_) {
        return "truncated recording: " + std::to_string(completeFrames_) + " of " +
               std::to_string(*promisedFrames_) + " MPEG frames";
    }
    return std::nullopt;
}

} // namespace quorvel::cw
