// Opening files through libsndfile by std::filesystem::path on every system. Internal to the
// Morse decoder library.
#pragma once

#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <filesystem>

namespace quorvel::cw::detail {

inline SNDFILE* OpenSoundFile(const std::filesystem::path& path, int mode, SF_INFO& info) {
#ifdef _WIN32
    // Narrow paths on Windows are in the ANSI code page and cannot name every file.
    return sf_wchar_open(path.c_str(), mode, &info);
#else
    return sf_open(path.c_str(), mode, &info);
#endif
}

} // namespace quorvel::cw::detail
