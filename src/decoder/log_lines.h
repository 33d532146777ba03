/// @brief The two kinds of line the program itself writes into beacon text beside the beacon's
/// own lines, and the one place that formats and reads them:
/// - a time line, "# 2026-12-13T10:22:05Z" (UTC, whole seconds), or "# +00:01:23" (the offset
///   into a recording whose start is unknown), on a line of its own;
/// - a doubtful line, a beacon line's best reading behind "?" ("?M4 005 221"), where some
///   character of it was not sure; the reader that wrote it may also know which (LineDoubt).
/// The decoding pass takes neither as data: neither is a callsign nor starts with a tag.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// @brief When a line was received: a UTC time, or only its offset into a recording whose start
/// is unknown. Whole seconds.
struct ReceptionTime {
    enum class Kind : std::uint8_t { Utc, Offset };
    Kind kind = Kind::Utc;
    /// Since 1970-01-01T00:00:00Z (Utc), or since the start of the recording (Offset, >= 0).
    std::chrono::seconds seconds{0};

    static ReceptionTime Utc(std::chrono::sys_seconds time) {
        return {Kind::Utc, time.time_since_epoch()};
    }
    static ReceptionTime Offset(std::chrono::seconds offset) { return {Kind::Offset, offset}; }

    friend bool operator==(const ReceptionTime&, const ReceptionTime&) = default;
};

/// @brief The time as frames carry it: "2026-12-13T10:22:05Z" or "+00:01:23" (hours grow past
/// two digits as needed).
std::string TimeText(ReceptionTime time);

/// @brief What starts a time line.
inline constexpr char TimeLineMark = '#';

/// @brief The time line: "# " followed by TimeText.
std::string TimeLine(ReceptionTime time);

/// @brief Reads a time line as TimeLine writes it; spaces after the "#" and at the end of the
/// line do not matter. Nothing when the line is not a time line (any other "#" note included).
std::optional<ReceptionTime> ReadTimeLine(std::string_view line);
std::optional<ReceptionTime> ReadTimeLine(std::u16string_view line);

/// @brief Reads a line that starts with "#" as ReadTimeLine reads it, when the line arrives a
/// character at a time and may be of any length: it keeps the line with each run of spaces cut
/// to one, which reads as the whole line does, up to the longest a time line can then be.
class TimeLineReader {
public:
    /// A time line with its runs of spaces cut to one: "# 2026-12-13T10:22:05Z ".
    static constexpr std::size_t Capacity = 23;

    /// Starts a new line.
    void clear() { length_ = 0; }
    /// Takes the line's next character; false once the line is too long to be a time line.
    bool add(char16_t c);
    /// The time when the characters taken make a time line.
    std::optional<ReceptionTime> read() const;

private:
    std::array<char16_t, Capacity> text_{};
    /// Characters taken, Capacity + 1 once there were too many.
    std::size_t length_ = 0;
};

/// @brief Reads an ISO 8601 date and time with seconds, as a user writes it for a recording's
/// start: "2026-12-13T10:22:05Z", with a space for the "T", fractions of a second (dropped),
/// and "Z", "+02:00", "-0500" or nothing (read as UTC) after it.
std::optional<std::chrono::sys_seconds> ReadUtcTime(std::string_view text);

/// @brief Decides where time lines go in a stream of received lines: before the first line,
/// before each callsign line (doubtful or not), and before any line that comes more than
/// MaxUnstampedGap after the previous one.
class TimeLinePlacer {
public:
    static constexpr std::chrono::seconds MaxUnstampedGap{30};

    /// @brief The time line to write before `line`, received at `time`, or nothing.
    std::optional<std::string> lineBefore(std::string_view line, ReceptionTime time);

private:
    std::optional<ReceptionTime> previous_;
};

/// @brief What starts a doubtful line.
inline constexpr char DoubtMark = '?';

/// @brief The doubtful form of a beacon line's best reading: "?" in front.
std::string DoubtfulLine(std::string_view bestReading);

/// @brief Whether the line is doubtful: its first character that is not a space is "?".
bool IsDoubtfulLine(std::string_view line);
bool IsDoubtfulLine(std::u16string_view line);

/// @brief The line's best reading: a doubtful line without its "?" (and the spaces before it),
/// any other line as it is.
std::string_view BestReading(std::string_view line);

/// @brief Whether the decoding pass takes the line as data: it is a callsign line or starts
/// with a tag (letter case and spaces aside).
bool IsBeaconDataLine(std::string_view line);

/// @brief A character of a doubtful line that was not sure, and what else it could have been.
struct DoubtfulCharacter {
    std::size_t column = 0;   ///< 0-based, in the line as written (its "?" is column 0)
    std::string alternatives; ///< other characters it could be, likeliest first; empty when
                              ///< none that fits is known
    friend bool operator==(const DoubtfulCharacter&, const DoubtfulCharacter&) = default;
};

/// @brief What the Morse reader knew of a doubtful line it wrote, beyond the line itself: which
/// of its characters were in doubt. A line without any is doubtful as a whole (cut short).
struct LineDoubt {
    std::string line; ///< as written: "?M4 005 221"
    std::vector<DoubtfulCharacter> characters;
    friend bool operator==(const LineDoubt&, const LineDoubt&) = default;
};

} // namespace quorvel
