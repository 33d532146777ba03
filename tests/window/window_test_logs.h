// Beacon texts the widget tests type, paste and load.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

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

/// A log of samples/ as its bytes; empty when it cannot be read.
inline QByteArray SampleBytes(const QString& name) {
    QFile file(QString(QUORVEL_SAMPLES_DIR) + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace quorvel::test
