/// @brief The decoded tables written out as a report, CSV or JSON: what the command-line decoder
/// prints. The window's CSV export uses the same writer, so both give identical files.
#pragma once

#include "frame_tables.h"

#include <ostream>

namespace quorvel {

/// @brief A readable report: sending unit, lines of each kind, then every frame's values with
/// captions and units, in the forms the value boxes show.
void WriteReport(const TelemetryState& state, std::ostream& out);

/// @brief Header `kind,frame,channel,caption,unit,value`, then one row per stored record and
/// shown channel, the value as a general number with "." as separator.
void WriteCsv(const TelemetryState& state, std::ostream& out);

/// @brief One JSON object: header, counts, and records 1..min(count, 100) of each kind with all
/// four fields, each number written to read back as the identical double.
void WriteJson(const TelemetryState& state, std::ostream& out);

} // namespace quorvel
