#include "input_content.h"

#include "container_end.h"

#include <algorithm>
#include <array>

namespace quorvel::cw {
namespace {

/// The opening bytes of a container, and optionally bytes further on that name its kind.
struct Signature {
    std::string_view start;
    std::size_t kindAt = 0;
    std::string_view kind = {};
    Container container = Container::Other;
};

// The containers the audio reader opens, by the bytes their files begin with. Every one holds a
// byte that text does not, or enough fixed text that no log begins so.
constexpr std::array Signatures{
    Signature{"RIFF", 8, "WAVE"},
    Signature{"RIFX", 8, "WAVE"},
    Signature{"RF64", 8, "WAVE"},
    Signature{"BW64", 8, "WAVE"},
    Signature{"riff\x2E\x91\xCF\x11"}, // Sony Wave64's GUID
    Signature{"FORM", 8, "AIFF"},
    Signature{"FORM", 8, "AIFC"},
    Signature{"FORM", 8, "8SVX"},
    Signature{"FORM", 8, "16SV"},
    Signature{".snd"}, // Sun / NeXT .au, big-endian
    Signature{"dns."}, // and little-endian
    Signature{"caff", 8, "desc"},
    Signature{"fLaC"},
    Signature{"OggS", 0, {}, Container::Ogg},
    Signature{"NIST_1A\n"},
    Signature{"Creative Voice File\x1A"},
    Signature{"fap "}, // Ensoniq PARIS, both byte orders
    Signature{" paf"},
    Signature{"MATLAB 5.0 MAT-file"},
    Signature{"PVF1\n"},
    Signature{"2BIT"}, // Audio Visual Research
    Signature{"Extended Instrument: "},
    Signature{"ALawSoundFile**"}, // Psion
};

/// An ID3v2 tag, which begins MP3 files: "ID3", a major version 2 to 4 and a revision.
bool IsId3Tag(std::string_view start) {
    return start.size() >= 5 && start.starts_with("ID3") && start[3] >= 2 && start[3] <= 4 &&
           static_cast<unsigned char>(start[4]) != 0xFF;
}

} // namespace

Container ContainerOf(std::string_view start) {
    start = start.substr(0, ContentProbeBytes);
    const auto matches = [start](const Signature& signature) {
        return start.starts_with(signature.start) &&
               (signature.kind.empty() ||
                start.substr(std::min(signature.kindAt, start.size())).starts_with(signature.kind));
    };
    if (const auto* found = std::find_if(Signatures.begin(), Signatures.end(), matches);
        found != Signatures.end()) {
        return found->container;
    }
    if (IsId3Tag(start) || ReadMpegFrameHeader(start)) {
        return Container::Mpeg;
    }
    return Container::None;
}

} // namespace quorvel::cw
