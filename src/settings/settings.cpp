#include "settings.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view Blanks = " \t";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// ASCII only: the keys and YES are ASCII, and on Windows, where the folder is upper-cased, the
// case of other letters does not change which folder a name points to.
std::string UpperCase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return upper;
}

void LoadSettingsLine(std::string_view line, Settings& settings, FileNameCase fileNames) {
    if (line.empty() || line.front() == '#') {
        return;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    const std::string key = UpperCase(Trimmed(line.substr(0, equals)));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (key == "IMAGE_PATH") {
        settings.ImagePath =
            fileNames == FileNameCase::Insensitive ? UpperCase(value) : std::string(value);
    } else if (key == "SCREENSHOT") {
        settings.screenshotButtonVisible = UpperCase(value) == "YES";
    }
}

} // namespace

void LoadSettings(std::string_view text, Settings& settings, FileNameCase fileNames) {
    // Windows editors may start the file with a byte order mark, which is not part of the key.
    if (text.starts_with(ByteOrderMark)) {
        text.remove_prefix(ByteOrderMark.size());
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        LoadSettingsLine(line, settings, fileNames);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

} // namespace quorvel
