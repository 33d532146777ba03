/// @brief Whether an Ogg or MPEG audio recording ends where its own structure says it should.
/// Their readers stop quietly at a cut, so a recording cut short would otherwise pass for a
/// complete one and the lines after the cut go missing without a word.
#pragma once

#include "input_content.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvel::cw {

/// @brief One MPEG audio frame, from its 4-byte header.
struct MpegFrame {
    int bytes = 0;         ///< the whole frame, header included
    int sideInfoBytes = 0; ///< layer III side information after the header (and its CRC)
    unsigned char kind =
        0; ///< version, layer and sample rate bits: equal in every frame of a stream
};

/// @brief The frame a 4-byte MPEG audio header starts, or nothing when the bytes are no header:
/// no sync, a reserved version, layer or sample rate, or a free or invalid bit rate.
std::optional<MpegFrame> ReadMpegFrameHeader(std::string_view header);

/// @brief Reads a recording's bytes in order, as they pass, and tells at the end whether it was
/// cut short: an Ogg stream whose last page is missing or cut, or an MPEG stream with fewer
/// frames than its Xing or LAME header promises. Other containers are not looked at. Memory stays
/// small and bounded whatever the input.
class ContainerEndCheck {
public:
    explicit ContainerEndCheck(Container container) : container_(container) {}

    /// The next bytes of the recording.
    void push(std::string_view bytes);
    /// "truncated recording: ..." when the bytes ended early, or nothing.
    std::optional<std::string> finish() const;

    /// Whether the container is one this check reads.
    static bool Reads(Container container) {
        return container == Container::Ogg || container == Container::Mpeg;
    }

private:
    enum class Step : unsigned char { Header, Id3Header, FirstFrame, Body, Resync, Done };

    /// Handles `pending_` once it holds `need_` bytes, or a body once it has passed.
    void take();
    void takeOggHeader();
    void takeMpegHeader();
    void takeFirstMpegFrame(const MpegFrame& frame);
    void takeId3Header();
    void startBody(std::uint64_t bytes, bool frame);
    void endBody();
    void expectHeader();
    void lostSync();

    Container container_;
    Step step_ = Step::Header;
    bool started_ = false;
    std::string pending_;      ///< bytes of the header being gathered
    std::size_t need_ = 0;     ///< bytes `pending_` must hold before take()
    std::uint64_t skip_ = 0;   ///< bytes of the current body still to pass
    bool bodyIsFrame_ = false; ///< the body passing is an MPEG frame's, not a tag's
    // Ogg: the streams begun and not yet ended; a page cut off is one still being read.
    std::unordered_set<std::uint32_t> openStreams_;
    bool tooManyStreams_ = false;
    // MPEG: frames promised by a Xing or LAME header, and complete frames after it.
    std::optional<std::uint32_t> promisedFrames_;
    std::uint32_t completeFrames_ = 0;
    std::optional<MpegFrame> first_; ///< the first frame, read whole for a Xing or LAME header
    unsigned char streamKind_ = 0;   ///< the first frame's kind; 0 before it
};

} // namespace quorvel::cw
