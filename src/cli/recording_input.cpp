/*
 * Decodes recordings named on the command line, optionally drawing a percentage on a progress
 * stream that is rewritten in place and blanked at the end, and turns the recovered lines into
 * text with a newline after each. SpooledRecording keeps standard input in a temporary file under
 * a random name. It is used in the order Create, write as often as needed, then close, and only
 * then is path() handed on. Its destructor closes the file if close was never called and deletes
 * the file either way.
 */
#include "recording_input.h"

#include "cli.h"
#include "portable_io.h"
#include "recording.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <system_error>

namespace quorvel {

bool NamesRecording(const std::filesystem::path& path) {
    return cw::IsRecording(path);
}

cw::RecoveredText DecodeRecordingFile(const std::filesystem::path& path, std::string_view shownName,
                                      std::ostream* progress) {
    if (progress == nullptr) {
        return cw::DecodeRecording(path);
    }
    // Starting at -1 makes the first call, even at 0%, draw the line. After that, a line is drawn
    // only when the floored percentage changes: fractions 0.412 and 0.418 both give 41 and draw
    // once.
    int shown = -1;
    const auto show = [&shown, progress, shownName](double fraction) {
        if (const int percent = static_cast<int>(std::floor(fraction * 100)); percent != shown) {
            shown = percent;
            *progress << '\r' << Program << ": decoding " << shownName << ": " << percent << '%'
                      << std::flush;
        }
        return true;
    };
    cw::RecoveredText recovered = cw::DecodeRecording(path, show);
    // Clear the progress line, so that what follows starts on a clean line.
    *progress << '\r' << std::string(shownName.size() + 32, ' ') << '\r' << std::flush;
    return recovered;
}

std::string RecoveredBeaconText(const cw::RecoveredText& recovered) {
    std::string text;
    // No lines give an empty string. The last line also gets its '\n', so two lines "a" and "b"
    // give "a\nb\n".
    for (const std::string& line : recovered.lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::unique_ptr<SpooledRecording> SpooledRecording::Create(std::string& error) {
    std::error_code code;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(code);
    if (code) {
        error = "no folder for temporary files: " + code.message();
        return nullptr;
    }
    std::random_device entropy;
    // Only a name that is already taken leads to another random name. Any other failure ends at
    // once with the reason CreateNewFile gave.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path path =
            folder / ("quorvel-decode-" + std::to_string(entropy()) + ".audio");
        // Created here and now, never an existing file or a link planted under the name.
        cw::NewFile made = cw::CreateNewFile(path);
        if (made.file) {
            return std::unique_ptr<SpooledRecording>(
                new SpooledRecording(path, made.file.release()));
        }
        if (!made.nameTaken) {
            error =
                "cannot create a temporary file in " + cw::PathText(folder) + ": " + made.reason;
            return nullptr;
        }
    }
    // Reached only when all 16 names were taken, so there is no system reason to add.
    error = "cannot create a temporary file in " + cw::PathText(folder);
    return nullptr;
}

SpooledRecording::SpooledRecording(std::filesystem::path path, std::FILE* file)
    : path_(std::move(path)), file_(file) {}

SpooledRecording::~SpooledRecording() {
    // After close(), file_ is null and only the removal is left to do. Removal errors are ignored,
    // so destruction never reports one.
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void SpooledRecording::write(std::string_view bytes) {
    // failed_ sticks once set. After a short write, or after close, the short-circuit skips fwrite
    // and close() reports the failure.
    failed_ = failed_ || file_ == nullptr ||
              std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
}

std::optional<std::string> SpooledRecording::close() {
    // A second close finds file_ null, gets EOF and so reports a failure.
    const int closed = file_ == nullptr ? EOF : std::fclose(file_);
    file_ = nullptr;
    if (failed_ || closed != 0) {
        return "cannot keep the recording in " + cw::PathText(path_) + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

} // namespace quorvel
