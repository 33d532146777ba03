/// @brief The settings file conf.ini: where screenshots go and whether the "S" button is offered.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

/// @brief Which rule a platform's file names follow. Windows ignores case in file names, so the
/// screenshot folder may be upper-cased there; elsewhere upper-casing it would name another
/// folder.
enum class FileNameCase { Insensitive, Sensitive };

#ifdef _WIN32
inline constexpr FileNameCase HostFileNameCase = FileNameCase::Insensitive;
#else
inline constexpr FileNameCase HostFileNameCase = FileNameCase::Sensitive;
#endif

/// @brief What conf.ini decides; the defaults stand for a missing file or key.
struct Settings {
    /// Put in front of every screenshot file name, unchanged: a folder must end with its
    /// separator, and empty means the current folder.
    std::string ImagePath;
    /// The "S" button is offered unless SCREENSHOT says anything but YES.
    bool screenshotButtonVisible = true;

    friend bool operator==(const Settings&, const Settings&) = default;
};

/// @brief Applies the text of conf.ini to `settings`, line by line (LF or CR LF ends a line).
///
/// An empty line or one starting with "#" is a comment; a line without "=" is ignored. Key and
/// value are the texts either side of the first "=", stripped of spaces and tabs. Keys and the
/// SCREENSHOT value are read in any case; the IMAGE_PATH value is upper-cased only where file
/// names ignore case. Other keys are ignored, and the last line of a key wins. Never fails.
void LoadSettings(std::string_view text, Settings& settings,
                  FileNameCase fileNames = HostFileNameCase);

} // namespace quorvel
