// Beacon texts the widget tests type, paste and load, and what the decoder stores from them.
#pragma once

#include "decoder.h"
#include "output.h"

#include <QByteArray>
#include <QFile>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sstream>
#include <string>

namespace quorvel::test {

/// A callsign line, one M2 and one S1 line, CR LF between them.
inline const QString ThreeLineExample = "JJ2YPM\r\nM2 1a3 0ff\r\ns1 80 40 64 20";

/// Lines "S1 xx 40 64 20" with the first field counting up from 1, joined by CR LF.
inline QString S1Lines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) {
        lines << QString("S1 %1 40 64 20").arg(i, 2, 16, QChar('0'));
    }
    return lines.join("\r\n");
}

/// Types the text into the box key by key, Return between lines, as a user builds up undo
/// history.
inline void Type(QPlainTextEdit* box, const QString& text) {
    const QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            QTest::keyClick(box, Qt::Key_Return);
        }
        QTest::keyClicks(box, lines[i]);
    }
}

/// A log of samples/ as its bytes; empty when it cannot be read.
inline QByteArray SampleBytes(const QString& name) {
    QFile file(QString(QUORVEL_SAMPLES_DIR) + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// What the decoding pass stored, in one comparable text.
inline std::string Stored(const TelemetryState& state) {
    std::ostringstream csv;
    WriteCsv(state, csv);
    return std::string(SatelliteHeaderText(state.header)) + "\n" + csv.str();
}

/// What the decoding pass stores from a log of samples/.
inline std::string DecodedSample(const QString& name) {
    const QString text = QString::fromUtf8(SampleBytes(name));
    TelemetryState state;
    DecodeTelemetryText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<std::size_t>(text.size())),
                        state);
    return Stored(state);
}

} // namespace quorvel::test
