/*
 * Formats and reads the program's own time lines and doubtful lines, and reads the UTC times a
 * user types for a recording's start. Small template readers (ReadDigits, Expect, ReadDateTime,
 * ReadOffset) share a position `at` that each advances past what it matched and return nothing on
 * a mismatch, so a caller chains them and checks the position at the end. Being templates, they
 * serve both byte text and char16_t text. TimeLineReader collects a streamed line with its runs of
 * spaces cut to one before handing it to ReadTimeLine. TimeLinePlacer keeps the previous time
 * between calls to decide when a new time line is due.
 */
#include "log_lines.h"

#include "frame_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quorvel {
namespace {

using namespace std::chrono;

template <typename Char> constexpr bool IsDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

/// Reads `count` decimal digits at `at`, advancing it; nothing when any is not a digit.
template <typename Char>
std::optional<int> ReadDigits(std::basic_string_view<Char> text, std::size_t& at, int count) {
    // The length is checked before the loop, so the loop never reads past the text. On a
    // non-digit, `at` is left at that character. For example, "0930" with count 4 gives 930.
    if (at + static_cast<std::size_t>(count) > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (int i = 0; i < count; ++i, ++at) {
        if (!IsDigit(text[at])) {
            return std::nullopt;
        }
        value = value * 10 + (text[at] - Char('0'));
    }
    return value;
}

// Only a match advances `at`, so a failed Expect can be followed by a try of another character at
// the same place.
template <typename Char> bool Expect(std::basic_string_view<Char> text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == Char(c)) {
        ++at;
        return true;
    }
    return false;
}

/// The date and time of day "YYYY-MM-DD?hh:mm:ss" at `at`, `separators` naming the characters
/// allowed between date and time; nothing when it is not a valid date and time.
template <typename Char>
std::optional<sys_seconds> ReadDateTime(std::basic_string_view<Char> text, std::size_t& at,
                                        std::string_view separators) {
    const auto y = ReadDigits(text, at, 4);
    if (!y || !Expect(text, at, '-')) {
        return std::nullopt;
    }
    const auto m = ReadDigits(text, at, 2);
    if (!m || !Expect(text, at, '-')) {
        return std::nullopt;
    }
    const auto d = ReadDigits(text, at, 2);
    // A character above 0x7F is rejected before the narrowing cast. Otherwise a char16_t whose low
    // byte equals a separator would pass as one.
    if (!d || at >= text.size() || text[at] > Char(0x7F) ||
        separators.find(static_cast<char>(text[at])) == separators.npos) {
        return std::nullopt;
    }
    ++at;
    const auto hh = ReadDigits(text, at, 2);
    if (!hh || !Expect(text, at, ':')) {
        return std::nullopt;
    }
    const auto mm = ReadDigits(text, at, 2);
    if (!mm || !Expect(text, at, ':')) {
        return std::nullopt;
    }
    const auto ss = ReadDigits(text, at, 2);
    // date.ok() rejects days the month lacks, such as 2025-02-29 or 2024-04-31.
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)},
                              day{static_cast<unsigned>(*d)}};
    // A leap second (:60) is read as the second after :59, as the system clock counts it.
    if (!ss || !date.ok() || *hh > 23 || *mm > 59 || *ss > 60) {
        return std::nullopt;
    }
    // For example, 2024-12-31T23:59:60 gives the same value as 2025-01-01T00:00:00.
    return sys_days{date} + hours{*hh} + minutes{*mm} + seconds{*ss};
}

/// "+hh:mm:ss" (hours two digits or more) at `at`.
template <typename Char>
std::optional<seconds> ReadOffset(std::basic_string_view<Char> text, std::size_t& at) {
    if (!Expect(text, at, '+')) {
        return std::nullopt;
    }
    const std::size_t hoursStart = at;
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
    }
    // More than nine digits of hours is not a recording's offset.
    if (at - hoursStart < 2 || at - hoursStart > 9) {
        return std::nullopt;
    }
    // The hours are re-read through a copy of the position, because `at` already stands after the
    // digit run. The digits are known to be digits, so this read cannot fail.
    std::size_t hoursAt = hoursStart;
    const auto hh = ReadDigits(text, hoursAt, static_cast<int>(at - hoursStart));
    if (!hh || !Expect(text, at, ':')) {
        return std::nullopt;
    }
    const auto mm = ReadDigits(text, at, 2);
    if (!mm || !Expect(text, at, ':')) {
        return std::nullopt;
    }
    const auto ss = ReadDigits(text, at, 2);
    // Unlike a clock time, an offset allows no :60 second.
    if (!ss || *mm > 59 || *ss > 59) {
        return std::nullopt;
    }
    return hours{*hh} + minutes{*mm} + seconds{*ss};
}

template <typename Char>
std::optional<ReceptionTime> ReadTimeLineOf(std::basic_string_view<Char> line) {
    std::size_t at = 0;
    if (!Expect(line, at, TimeLineMark)) {
        return std::nullopt;
    }
    while (at < line.size() && line[at] == Char(' ')) {
        ++at;
    }
    std::optional<ReceptionTime> time;
    // A "+" after the mark selects the offset form. Anything else must be exactly
    // "YYYY-MM-DDThh:mm:ssZ", with a capital T and Z only, stricter than ReadUtcTime.
    if (at < line.size() && line[at] == Char('+')) {
        if (const auto offset = ReadOffset(line, at)) {
            time = ReceptionTime::Offset(*offset);
        }
    } else if (const auto utc = ReadDateTime(line, at, "T"); utc && Expect(line, at, 'Z')) {
        time = ReceptionTime::Utc(*utc);
    }
    while (at < line.size() && line[at] == Char(' ')) {
        ++at;
    }
    // Only trailing spaces may remain. Any other leftover, such as "# +00:01:23x", makes the line
    // no time line even when a time was read.
    return at == line.size() ? time : std::nullopt;
}

template <typename Char> bool IsDoubtfulLineOf(std::basic_string_view<Char> line) {
    // Leading spaces are skipped. An empty or all-space line is not doubtful.
    const auto first =
        std::find_if(line.begin(), line.end(), [](Char c) { return c != Char(' '); });
    return first != line.end() && *first == Char(DoubtMark);
}

/// The line as the decoding pass looks at it: upper-cased, without spaces.
std::string Normalised(std::string_view line) {
    std::string normalised;
    for (const char c : line) {
        if (c != ' ') {
            // Only ASCII a to z are upper-cased; every other byte is kept as it is.
            normalised.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
        }
    }
    return normalised;
}

bool IsCallsign(std::string_view normalised) {
    // The four-iterator std::equal also requires equal lengths, so the start of a callsign alone
    // does not count. Each byte is widened to compare with the char16_t callsign text.
    return std::any_of(Callsigns.begin(), Callsigns.end(), [normalised](const Callsign& callsign) {
        return std::equal(normalised.begin(), normalised.end(), callsign.text.begin(),
                          callsign.text.end(),
                          [](char a, char16_t b) { return static_cast<char16_t>(a) == b; });
    });
}

/// Whether the line, doubtful or not, reads as a callsign line.
bool IsCallsignReading(std::string_view line) {
    const std::string whole = Normalised(line);
    std::string_view normalised = whole;
    // The mark is removed after normalising, so spaces before or after the "?" do not matter.
    if (!normalised.empty() && normalised.front() == DoubtMark) {
        normalised.remove_prefix(1);
    }
    return IsCallsign(normalised);
}

} // namespace

std::string TimeText(ReceptionTime time) {
    std::array<char, 40> text{};
    if (time.kind == ReceptionTime::Kind::Offset) {
        // A negative offset is written as zero. The hours keep growing past two digits: 3723 s
        // gives "+01:02:03", and 360000 s gives "+100:00:00".
        const seconds offset = std::max(time.seconds, seconds{0});
        std::snprintf(text.data(), text.size(), "+%02lld:%02lld:%02lld",
                      static_cast<long long>(offset.count() / 3600),
                      static_cast<long long>(offset.count() / 60 % 60),
                      static_cast<long long>(offset.count() % 60));
        return text.data();
    }
    const sys_seconds utc{time.seconds};
    // floor, not truncation, puts times before 1970 in their own day: -1 s gives
    // 1969-12-31T23:59:59Z.
    const sys_days day = floor<days>(utc);
    const year_month_day date{day};
    const hh_mm_ss clock{utc - day};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text.data();
}

std::string TimeLine(ReceptionTime time) {
    // The braces build the two-character string "# " from the mark and a space.
    return std::string{TimeLineMark, ' '} + TimeText(time);
}

std::optional<ReceptionTime> ReadTimeLine(std::string_view line) {
    return ReadTimeLineOf(line);
}

std::optional<ReceptionTime> ReadTimeLine(std::u16string_view line) {
    return ReadTimeLineOf(line);
}

bool TimeLineReader::add(char16_t c) {
    // A space after a space is dropped but still reported as taken. The `length_ <= Capacity` test
    // keeps text_ from being read at Capacity once the line has overflowed.
    if (c == u' ' && length_ > 0 && length_ <= Capacity && text_[length_ - 1] == u' ') {
        return true;
    }
    if (length_ < Capacity) {
        text_[length_++] = c;
        return true;
    }
    // The overflow state sticks: every later character fails the same way until clear().
    length_ = Capacity + 1;
    return false;
}

std::optional<ReceptionTime> TimeLineReader::read() const {
    if (length_ > Capacity) {
        return std::nullopt;
    }
    return ReadTimeLine(std::u16string_view(text_.data(), length_));
}

std::optional<sys_seconds> ReadUtcTime(std::string_view text) {
    std::size_t at = 0;
    // A "T", a "t" or a space may separate date and time.
    const auto local = ReadDateTime(text, at, "Tt ");
    if (!local) {
        return std::nullopt;
    }
    // Fraction digits are skipped, so the time keeps whole seconds. A "." or "," with no digit
    // after it fails.
    if (Expect(text, at, '.') || Expect(text, at, ',')) {
        const std::size_t fractionStart = at;
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
        }
        if (at == fractionStart) {
            return std::nullopt;
        }
    }
    // A "Z" or "z" must end the text. No suffix at all reads as UTC.
    if (at == text.size() || Expect(text, at, 'Z') || Expect(text, at, 'z')) {
        return at == text.size() ? local : std::nullopt;
    }
    const bool east = text[at] == '+';
    if (!east && text[at] != '-') {
        return std::nullopt;
    }
    ++at;
    const auto zoneHours = ReadDigits(text, at, 2);
    // The colon is optional, so "+02:00" and "-0500" read alike.
    Expect(text, at, ':');
    const auto zoneMinutes = ReadDigits(text, at, 2);
    if (!zoneHours || !zoneMinutes || *zoneHours > 23 || *zoneMinutes > 59 || at != text.size()) {
        return std::nullopt;
    }
    const seconds zone = hours{*zoneHours} + minutes{*zoneMinutes};
    // An east zone is ahead of UTC, so it is subtracted: "2026-12-13T10:00:00+02:00" gives
    // 08:00:00Z.
    return east ? *local - zone : *local + zone;
}

std::optional<std::string> TimeLinePlacer::lineBefore(std::string_view line, ReceptionTime time) {
    // The gap is measured from the previous line, not from the last time line written, because
    // previous_ is updated on every call. A gap of exactly 30 s writes no time line; 31 s does.
    const bool due = !previous_ || previous_->kind != time.kind || IsCallsignReading(line) ||
                     time.seconds - previous_->seconds > MaxUnstampedGap;
    previous_ = time;
    if (!due) {
        return std::nullopt;
    }
    return TimeLine(time);
}

std::string DoubtfulLine(std::string_view bestReading) {
    return DoubtMark + std::string(bestReading);
}

bool IsDoubtfulLine(std::string_view line) {
    return IsDoubtfulLineOf(line);
}

bool IsDoubtfulLine(std::u16string_view line) {
    return IsDoubtfulLineOf(line);
}

std::string_view BestReading(std::string_view line) {
    // IsDoubtfulLine has proved that the first "?" is the first character that is not a space, so
    // this drops the leading spaces and the mark. Spaces after the mark stay.
    return IsDoubtfulLine(line) ? line.substr(line.find(DoubtMark) + 1) : line;
}

bool IsBeaconDataLine(std::string_view line) {
    // A tag written in lower case or with spaces in it still matches, since it is compared on the
    // normalised text.
    const std::string normalised = Normalised(line);
    return IsCallsign(normalised) ||
           std::any_of(FrameKinds.begin(), FrameKinds.end(), [&normalised](const FrameKind& kind) {
               return normalised.starts_with(kind.tag);
           });
}

} // namespace quorvel
