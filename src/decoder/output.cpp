#include "output.h"

#include "decoder.h"
#include "number_text.h"

#include <algorithm>
#include <string>

namespace quorvel {
namespace {

/// Quotes a CSV field when it holds a separator, a quote or a line break.
std::string CsvField(std::string_view text) {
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

/// The header texts are fixed ASCII without quotes or backslashes: nothing needs escaping.
void WriteJsonString(std::string_view text, std::ostream& out) {
    out << '"' << text << '"';
}

} // namespace

void WriteReport(const TelemetryState& state, std::ostream& out) {
    const std::string_view header = SatelliteHeaderText(state.header);
    out << "Sending unit: " << (header.empty() ? "(no callsign line)" : header) << '\n';
    out << "Lines:";
    std::string_view separator;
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
            if (!channel.shown() || n > state.table(channel.kind).storedCount()) {
                continue;
            }
            std::string caption = std::string(FrameTypeTag(channel.kind)) + "  ";
            caption += channel.caption;
            caption.resize(std::max<std::size_t>(caption.size() + 1, 24), ' ');
            out << "  " << caption << NumberText(state.channelValue(k, n), channel.form);
            if (!channel.unit.empty()) {
                out << ' ' << channel.unit;
            }
            out << '\n';
        }
    }
}

void WriteCsv(const TelemetryState& state, std::ostream& out) {
    out << "kind,frame,channel,caption,unit,value\n";
    for (const FrameKind& kind : FrameKinds) {
        const ChannelGroup group = ChannelGroupOf(kind.type);
        for (int n = 1; n <= state.table(kind.type).storedCount(); ++n) {
            for (int k = group.first; k <= group.last; ++k) {
                const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
                if (!channel.shown()) {
                    continue;
                }
                out << kind.tag << ',' << n << ',' << k << ',' << CsvField(channel.caption) << ','
                    << CsvField(channel.unit) << ',' << GeneralNumberText(state.channelValue(k, n))
                    << '\n';
            }
        }
    }
}

void WriteJson(const TelemetryState& state, std::ostream& out) {
    out << "{\"header\": ";
    WriteJsonString(SatelliteHeaderText(state.header), out);
    out << ", \"counts\": {";
    std::string_view separator;
    for (const FrameKind& kind : FrameKinds) {
        out << separator << '"' << kind.tag << "\": " << state.table(kind.type).count();
        separator = ", ";
    }
    out << "}, \"records\": {";
    separator = "";
    for (const FrameKind& kind : FrameKinds) {
        const FrameTable& table = state.table(kind.type);
        out << separator << '"' << kind.tag << "\": [";
        separator = ", ";
        for (int n = 1; n <= table.storedCount(); ++n) {
            out << (n == 1 ? "[" : ", [");
            const auto& fields = table.record(n).fields;
            for (std::size_t f = 0; f < fields.size(); ++f) {
                out << (f == 0 ? "" : ", ") << RoundTripText(fields[f]);
            }
            out << ']';
        }
        out << ']';
    }
    out << "}}\n";
}

} // namespace quorvel
