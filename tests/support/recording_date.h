// The date a recording carries in its metadata, as the tests read it back.
#pragma once

#include "sound_file.h"

#include <filesystem>
#include <string>

namespace quorvel::test {

/// The recording's DATE string; "(none)" without one, "(cannot open)" when it is no recording.
inline std::string RecordingDate(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = cw::detail::OpenSoundFile(path, SFM_READ, info);
    if (file == nullptr) {
        return "(cannot open)";
    }
    const char* date = sf_get_string(file, SF_STR_DATE);
    std::string text = date != nullptr ? date : "(none)";
    sf_close(file);
    return text;
}

} // namespace quorvel::test
