#include "stream_io.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quorvel::cw::detail {
namespace {

/// Bytes kept in memory before the rest goes to a temporary file: every header and the first
/// seconds of audio.
constexpr std::size_t MemoryKeptBytes = std::size_t{1} << 20;
/// When a recording opens again (see StreamIo::rewind), a jump ahead up to this far pulls the
/// stream up to there (a tag or chunk a header skips, cover pictures included); one farther finds
/// the end, as the samples of a long WAV stream would be.
constexpr std::uint64_t OpeningLookAheadBytes = std::uint64_t{16} << 20;
/// Bytes pulled at a time to pass over what no one reads.
constexpr std::size_t PassBytes = std::size_t{1} << 16;

StreamIo& Stream(void* data) {
    return *static_cast<StreamIo*>(data);
}

} // namespace

StreamIo::StreamIo(std::string_view start, PullBytes pull,
                   std::function<void(std::string_view)> observe)
    : pull_(std::move(pull)), observe_(std::move(observe)), memory_(start), kept_(start.size()),
      arrived_(start.size()) {
    observe_(start);
}

SF_VIRTUAL_IO StreamIo::Callbacks() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* data) { return Stream(data).length(); };
    io.seek = [](sf_count_t offset, int whence, void* data) {
        return Stream(data).seek(offset, whence);
    };
    io.read = [](void* buffer, sf_count_t count, void* data) {
        return Stream(data).read({static_cast<char*>(buffer), static_cast<std::size_t>(count)});
    };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* data) { return Stream(data).tell(); };
    return io;
}

sf_count_t StreamIo::length() const {
    return ended_ ? static_cast<sf_count_t>(arrived_) : UnknownLength;
}

sf_count_t StreamIo::seek(sf_count_t offset, int whence) {
    if (whence == SEEK_END) {
        pullTo(static_cast<std::uint64_t>(UnknownLength));
    }
    const sf_count_t from = whence == SEEK_CUR   ? static_cast<sf_count_t>(position_)
                            : whence == SEEK_END ? static_cast<sf_count_t>(arrived_)
                                                 : 0;
    // A seek ahead pulls nothing yet: a read there does.
    position_ = static_cast<std::uint64_t>(std::clamp<sf_count_t>(from + offset, 0, UnknownLength));
    return static_cast<sf_count_t>(position_);
}

sf_count_t StreamIo::read(std::span<char> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const std::span<char> rest = into.subspan(done);
        std::size_t got = 0;
        if (position_ < kept_) {
            got = readKept(position_, rest.first(static_cast<std::size_t>(std::min<std::uint64_t>(
                                          rest.size(), kept_ - position_))));
        } else if (position_ < arrived_) {
            error_ = "the recording's reader went back in a stream that can be read only once";
        } else if (position_ > arrived_) {
            // While opening, a reader that jumps ahead may be looking past the samples for what
            // follows them: to a stream that has not got there, that is its end.
            if (keeping_ && position_ - arrived_ > lookAhead_) {
                break;
            }
            pullTo(position_);
            if (arrived_ == position_) {
                continue;
            }
        } else {
            got = pullSome(rest);
        }
        if (got == 0) {
            break;
        }
        position_ += got;
        done += got;
        if (partialReads_) {
            break;
        }
    }
    return static_cast<sf_count_t>(done);
}

void StreamIo::rewind() {
    position_ = 0;
    lookAhead_ = OpeningLookAheadBytes;
}

void StreamIo::readForwardOnly(bool partialReads) {
    keeping_ = false;
    partialReads_ = partialReads;
}

void StreamIo::drain() {
    keeping_ = false;
    pullTo(static_cast<std::uint64_t>(UnknownLength));
}

std::size_t StreamIo::pullSome(std::span<char> into) {
    if (ended_ || !error_.empty()) {
        return 0;
    }
    const std::size_t got = pull_(into);
    if (got == 0) {
        ended_ = true;
        return 0;
    }
    const std::string_view bytes(into.data(), got);
    if (keeping_ && !keep(bytes)) {
        return 0;
    }
    arrived_ += got;
    observe_(bytes);
    return got;
}

void StreamIo::pullTo(std::uint64_t offset) {
    std::array<char, PassBytes> buffer;
    while (arrived_ < offset) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), offset - arrived_));
        if (pullSome(std::span(buffer).first(wanted)) == 0) {
            return;
        }
    }
}

bool StreamIo::keep(std::string_view bytes) {
    if (kept_ != arrived_) {
        error_ = "the recording's reader went back in a stream that can be read only once";
        return false;
    }
    const std::size_t inMemory = memory_.size() < MemoryKeptBytes
                                     ? std::min(bytes.size(), MemoryKeptBytes - memory_.size())
                                     : 0;
    memory_.append(bytes.substr(0, inMemory));
    bytes.remove_prefix(inMemory);
    if (!bytes.empty()) {
        if (!copy_) {
            std::string reason;
            copy_ = AnonymousFile::Create(reason);
            if (!copy_) {
                error_ = "cannot keep a copy of the recording: " + reason;
                return false;
            }
        }
        if (!copy_->append(bytes)) {
            error_ = "cannot keep a copy of the recording: the temporary file cannot be written";
            return false;
        }
    }
    kept_ += inMemory + bytes.size();
    return true;
}

std::size_t StreamIo::readKept(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    if (offset < memory_.size()) {
        done = std::min(into.size(), static_cast<std::size_t>(memory_.size() - offset));
        std::copy_n(memory_.data() + offset, done, into.data());
    }
    if (done < into.size() && copy_) {
        done += copy_->readAt(offset + done - memory_.size(), into.subspan(done));
    }
    return done;
}

} // namespace quorvel::cw::detail
