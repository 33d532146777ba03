#include "recording_input.h"

#include "cli.h"
#include "recording.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <system_error>

namespace quorvel {

bool NamesRecording(const std::string& path) {
    return cw::IsRecording(path);
}

cw::RecoveredText DecodeRecordingFile(const std::filesystem::path& path, std::string_view shownName,
                                      std::ostream* progress, cw::RecordingDecodeOptions options) {
    if (progress == nullptr) {
        return cw::DecodeRecording(path, options);
    }
    int shown = -1;
    const auto show = [&shown, progress, shownName](double fraction) {
        if (const int percent = static_cast<int>(std::floor(fraction * 100)); percent != shown) {
            shown = percent;
            *progress << '\r' << Program << ": decoding " << shownName << ": " << percent << '%'
                      << std::flush;
        }
        return true;
    };
    // A line printed meanwhile takes the place of the share, which is shown again below it.
    const auto clear = [progress, shownName] {
        // Spaces over the share, so that what follows starts on a clean line.
        *progress << '\r' << std::string(shownName.size() + 32, ' ') << '\r' << std::flush;
    };
    options.progress = show;
    if (options.onLine) {
        options.onLine = [&shown, clear, onLine = options.onLine](const std::string& line) {
            if (shown >= 0) {
                clear();
                shown = -1;
            }
            onLine(line);
        };
    }
    cw::RecoveredText recovered = cw::DecodeRecording(path, options);
    clear();
    return recovered;
}

std::unique_ptr<SpooledRecording> SpooledRecording::Create(std::string& error) {
    std::error_code code;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(code);
    if (code) {
        error = "no folder for temporary files: " + code.message();
        return nullptr;
    }
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path path =
            folder / ("quorvel-decode-" + std::to_string(entropy()) + ".audio");
        // "x": created here and now, never an existing file or a link planted under the name.
        errno = 0;
        if (std::FILE* file = std::fopen(path.string().c_str(), "wbx")) {
            return std::unique_ptr<SpooledRecording>(new SpooledRecording(path, file));
        }
        if (errno != EEXIST) {
            error = "cannot create a temporary file in " + folder.string() + ": " +
                    std::strerror(errno);
            return nullptr;
        }
    }
    error = "cannot create a temporary file in " + folder.string();
    return nullptr;
}

SpooledRecording::SpooledRecording(std::filesystem::path path, std::FILE* file)
    : path_(std::move(path)), file_(file) {}

SpooledRecording::~SpooledRecording() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void SpooledRecording::write(std::string_view bytes) {
    failed_ = failed_ || file_ == nullptr ||
              std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
}

std::optional<std::string> SpooledRecording::close() {
    const int closed = file_ == nullptr ? EOF : std::fclose(file_);
    file_ = nullptr;
    if (failed_ || closed != 0) {
        return "cannot keep the recording in " + path_.string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

} // namespace quorvel
