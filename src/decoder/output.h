/// @brief The decoded tables written out as a report, CSV or JSON: what the command-line decoder
/// prints. The window's CSV export uses the same writer, so both give identical files.
#pragma once

#include "frame_tables.h"

#include <optional>
#include <ostream>

namespace quorvel {

/// @brief A readable report: sending unit, lines of each kind, then every frame's values with
/// captions and units, in the forms the value boxes show, each kind's values after the time its
/// line was received where that is known.
void WriteReport(const TelemetryState& state, std::ostream& out);

/// @brief Header `kind,frame,channel,caption,unit,value,time_utc`, then one row per stored
/// record and shown channel, the value as a general number with "." as separator, the time as
/// TimeText writes it (empty when unknown).
void WriteCsv(const TelemetryState& state, std::ostream& out);

/// @brief The CSV header line alone, for writing records as they arrive.
void WriteCsvHeader(std::ostream& out);

/// @brief The CSV rows of one record, frame `frame` of `kind`, as WriteCsv writes them: for
/// writing records as they arrive, after WriteCsvHeader.
void WriteCsvRecord(FrameType kind, int frame, const FrameRecord& record,
                    const std::optional<ReceptionTime>& time, std::ostream& out);

/// @brief One JSON object: header, counts, records 1..min(count, 100) of each kind with all four
/// fields, each number written to read back as the identical double, and the times of those
/// records, per kind an array parallel to its records (null where unknown).
void WriteJson(const TelemetryState& state, std::ostream& out);

} // namespace quorvel
