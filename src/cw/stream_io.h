// A stream that can be read only once (standard input, a pipe), as a file the audio reader
// opens. Internal to the Morse decoder library.
#pragma once

#include "portable_io.h"
#include "recording.h"
#include "sound_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::cw::detail {

/// @brief The stream as a file for libsndfile's virtual I/O, read as it arrives.
///
/// While the recording is being opened, every byte pulled is kept (the first in memory, the rest
/// in an AnonymousFile), because readers look back at headers and some (Ogg, MPEG) read to the
/// end first; the copy then holds what was pulled and never more than the input. Once open,
/// readForwardOnly() stops keeping: a format read front to back (WAV, FLAC, AIFF, ...) is then
/// decoded as it arrives in bounded memory, however long the stream runs. Until the stream has
/// ended its length is unknown and given as UnknownLength.
///
/// A reader opening a WAV or AIFF file jumps over the samples to look for chunks after them; to
/// a stream that has not got there, that is its end, or the samples would have to arrive (and be
/// kept) before the first of them is decoded. So the first opening answers every jump past what
/// has arrived as the end; only a reader that cannot open so (a tag or chunk before the samples
/// to pass over) opens again after rewind(), its jumps then followed.
class StreamIo {
public:
    /// Given as the length while the stream has not ended: a file that long never ends early.
    static constexpr sf_count_t UnknownLength = sf_count_t{1} << 62;

    /// `start`: bytes already taken from the stream, its beginning. `observe` sees every byte
    /// once, in order, as it arrives.
    StreamIo(std::string_view start, PullBytes pull, std::function<void(std::string_view)> observe);

    /// The callbacks; their user data is this object.
    static SF_VIRTUAL_IO Callbacks();

    /// Opens once more from the first byte, this time pulling the stream up to where the reader
    /// jumps (as far as OpeningLookAheadBytes).
    void rewind();
    /// The recording is open: bytes are kept no more. `partialReads`: the reader takes whatever
    /// has arrived and asks again (libFLAC and libogg gather a frame or page from pieces);
    /// otherwise each read waits for all it asks for, since readers of plain samples count a
    /// short read as the end and split a sample at it.
    void readForwardOnly(bool partialReads);
    /// Pulls the rest of the stream, kept no more, so that `observe` has seen all of it.
    void drain();
    bool ended() const { return ended_; }
    /// Why the stream could not be read as asked (a temporary copy that failed, a seek back over
    /// bytes no longer kept); empty while all is well.
    const std::string& error() const { return error_; }

private:
    sf_count_t length() const;
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t read(std::span<char> into);
    sf_count_t tell() const { return static_cast<sf_count_t>(position_); }

    /// Pulls once into `into`, keeping and showing what came; 0 at the end.
    std::size_t pullSome(std::span<char> into);
    /// Pulls until `offset` has arrived or the stream ends.
    void pullTo(std::uint64_t offset);
    bool keep(std::string_view bytes);
    std::size_t readKept(std::uint64_t offset, std::span<char> into) const;

    PullBytes pull_;
    std::function<void(std::string_view)> observe_;
    std::string memory_;                  ///< the first bytes kept
    std::unique_ptr<AnonymousFile> copy_; ///< the bytes kept beyond memory_
    std::uint64_t kept_ = 0;
    std::uint64_t arrived_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t lookAhead_ = 0; ///< how far a jump ahead is followed while opening
    bool keeping_ = true;
    bool partialReads_ = false;
    bool ended_ = false;
    std::string error_;
};

} // namespace quorvel::cw::detail
