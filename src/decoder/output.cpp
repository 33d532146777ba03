/*
 * Writes a decoded TelemetryState out in three forms: a readable report, CSV and JSON. The report
 * walks frame numbers up to the largest stored count of any kind, and within each frame follows
 * the channel map in order. CSV is a header line followed by WriteCsvRecord for each stored record
 * of each kind in turn, so a caller that writes the header and then the records as they arrive
 * gets the same rows. JSON writes the header and counts, then two passes of WriteJsonPerKind over
 * the same stored records, so the times arrays line up with the records arrays.
 */
#include "output.h"

#include "decoder.h"
#include "log_lines.h"
#include "number_text.h"

#include <algorithm>
#include <string>

namespace quorvel {
namespace {

/// Quotes a CSV field when it holds a separator, a quote or a line break.
std::string CsvField(std::string_view text) {
    // Plain fields pass unchanged. A field holding a comma, quote, CR or LF is wrapped in quotes
    // with each inner quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

/// The header and time texts are fixed ASCII without quotes or backslashes: nothing needs
/// escaping.
void WriteJsonString(std::string_view text, std::ostream& out) {
    out << '"' << text << '"';
}

/// Writes {"M2": [...], "S1": [...], ...}: for each kind an array of what `item(table, n)` writes
/// for each of its stored records n.
template <typename Item>
void WriteJsonPerKind(const TelemetryState& state, std::ostream& out, Item&& item) {
    out << '{';
    // The separator is empty before the first kind and ", " after it, so no comma leads the
    // object.
    std::string_view separator;
    for (const FrameKind& kind : FrameKinds) {
        const FrameTable& table = state.table(kind.type);
        out << separator << '"' << kind.tag << "\": [";
        separator = ", ";
        // Records are numbered from 1. A kind with no stored records gives an empty array.
        for (int n = 1; n <= table.storedCount(); ++n) {
            out << (n == 1 ? "" : ", ");
            item(table, n);
        }
        out << ']';
    }
    out << '}';
}

/// The report's row caption for the time a kind's line of the frame was received.
constexpr std::string_view ReceivedCaption = "Received";

/// One row of a frame in the report: kind, caption, and the text it gives.
void WriteReportRow(FrameType kind, std::string_view caption, std::string_view text,
                    std::ostream& out) {
    std::string row = std::string(FrameTypeTag(kind)) + "  ";
    row += caption;
    // Pads the kind and caption to at least 24 characters and always leaves one space before the
    // text. "M2  Received" (12 characters) is padded to 24, while a 30-character start gets a
    // single space, making 31.
    row.resize(std::max<std::size_t>(row.size() + 1, 24), ' ');
    out << "  " << row << text << '\n';
}

} // namespace

void WriteReport(const TelemetryState& state, std::ostream& out) {
    const std::string_view header = SatelliteHeaderText(state.header);
    out << "Sending unit: " << (header.empty() ? "(no callsign line)" : header) << '\n';
    out << "Lines:";
    std::string_view separator;
    // Holds the largest stored count of any kind, so a frame is shown while any kind still has a
    // record with that number.
    int frames = 0;
    for (const FrameKind& kind : FrameKinds) {
        out << separator << ' ' << kind.tag << ' ' << state.table(kind.type).count();
        separator = ",";
        frames = std::max(frames, state.table(kind.type).storedCount());
    }
    out << '\n';
    if (const std::string notice = OverflowNotice(state); !notice.empty()) {
        out << notice << '\n';
    }
    for (int n = 1; n <= frames; ++n) {
        out << "\nFrame " << n << '\n';
        for (int k = 0; k < ChannelCount; ++k) {
            const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
            const FrameTable& table = state.table(channel.kind);
            // Skips hidden channels and kinds that have fewer stored records than the frame
            // number.
            if (!channel.shown() || n > table.storedCount()) {
                continue;
            }
            // The received time is written once per kind and frame, just before the row of the
            // kind's group's first channel, and only when that time is known.
            if (k == ChannelGroupOf(channel.kind).first && table.time(n)) {
                WriteReportRow(channel.kind, ReceivedCaption, TimeText(*table.time(n)), out);
            }
            std::string value = NumberText(state.channelValue(k, n), channel.form);
            if (!channel.unit.empty()) {
                value += ' ';
                value += channel.unit;
            }
            WriteReportRow(channel.kind, channel.caption, value, out);
        }
    }
}

void WriteCsvHeader(std::ostream& out) {
    out << "kind,frame,channel,caption,unit,value,time_utc\n";
}

void WriteCsvRecord(FrameType kind, int frame, const FrameRecord& record,
                    const std::optional<ReceptionTime>& time, std::ostream& out) {
    // The time text is built once for all rows of the record. An unknown time leaves the last
    // field empty.
    const std::string timeText = time ? TimeText(*time) : std::string();
    const ChannelGroup group = ChannelGroupOf(kind);
    // The group's bounds are inclusive.
    for (int k = group.first; k <= group.last; ++k) {
        const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
        if (!channel.shown()) {
            continue;
        }
        // The value is always written as a general number with "." as separator, whatever form the
        // channel shows. Only the caption and unit may need quoting.
        out << FrameTypeTag(kind) << ',' << frame << ',' << k << ',' << CsvField(channel.caption)
            << ',' << CsvField(channel.unit) << ','
            << GeneralNumberText(record.fields[static_cast<std::size_t>(channel.field)]) << ','
            << timeText << '\n';
    }
}

void WriteCsv(const TelemetryState& state, std::ostream& out) {
    WriteCsvHeader(out);
    for (const FrameKind& kind : FrameKinds) {
        const FrameTable& table = state.table(kind.type);
        for (int n = 1; n <= table.storedCount(); ++n) {
            WriteCsvRecord(kind.type, n, table.record(n), table.time(n), out);
        }
    }
}

void WriteJson(const TelemetryState& state, std::ostream& out) {
    out << "{\"header\": ";
    // The header is written between quotes as it stands, relying on WriteJsonString's rule that it
    // needs no escaping.
    WriteJsonString(SatelliteHeaderText(state.header), out);
    out << ", \"counts\": {";
    std::string_view separator;
    for (const FrameKind& kind : FrameKinds) {
        out << separator << '"' << kind.tag << "\": " << state.table(kind.type).count();
        separator = ", ";
    }
    out << "}, \"records\": ";
    // Each record is written as an array of all its fields, each in round-trip form.
    WriteJsonPerKind(state, out, [&out](const FrameTable& table, int n) {
        const auto& fields = table.record(n).fields;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            out << (f == 0 ? "[" : ", ") << RoundTripText(fields[f]);
        }
        out << ']';
    });
    out << ", \"times\": ";
    // This second pass visits the same records in the same order, so a time at a given place
    // belongs to the record at that place; a record with an unknown time gives null.
    WriteJsonPerKind(state, out, [&out](const FrameTable& table, int n) {
        if (const std::optional<ReceptionTime>& time = table.time(n)) {
            WriteJsonString(TimeText(*time), out);
        } else {
            out << "null";
        }
    });
    out << "}\n";
}

} // namespace quorvel
