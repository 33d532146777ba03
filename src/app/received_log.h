/// @brief Where lines received live go: with their time lines, into the journal and the input
/// box.
#pragma once

#include "journal.h"
#include "log_lines.h"

#include <QString>

#include <functional>
#include <string>

class QPlainTextEdit;

namespace quorvel {

struct ReceivedLine;

/// @brief Takes each line the Listen window receives, puts the time line that is due before it
/// (TimeLinePlacer) in front, appends both to the journal, and then to the input box as if
/// typed there. The journal comes first, so that a line on show is always on disk already. A
/// line the journal cannot keep still goes into the box; `report` is told why, once for each
/// new reason.
class ReceivedLog {
public:
    ReceivedLog(QPlainTextEdit* box, const QString& journalFolder,
                std::function<void(const QString&)> report);

    void add(const ReceivedLine& line);

private:
    QPlainTextEdit* box_;
    Journal journal_;
    TimeLinePlacer placer_;
    std::function<void(const QString&)> report_;
    std::string lastError_;
};

} // namespace quorvel
