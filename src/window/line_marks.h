/// @brief Wavy red underlines under what was probably miscopied in the input box, and under
/// doubtful lines, with the reason as each underline's tooltip.
#pragma once

#include "line_check.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <vector>

class QPlainTextEdit;

namespace quorvel {

/// @brief Checks the box's lines a moment after the last edit and marks each finding with an
/// extra selection; the text itself is never changed. Checking a large log costs about as much
/// as decoding it, so a burst of keystrokes runs the check once, after the pause.
class LineMarks : public QObject {
    Q_OBJECT

public:
    /// More underlines would slow down every repaint of the box and tell the user no more.
    static constexpr int MaxMarks = 1000;
    static constexpr std::chrono::milliseconds CheckDelay{200};

    explicit LineMarks(QPlainTextEdit* box);

    /// The marks of this box, or nothing when it has none.
    static LineMarks* of(QPlainTextEdit* box);

    /// Checks the text now and replaces the marks.
    void refresh();

    /// Remembers which characters of a doubtful line the Morse reader was not sure of, for as
    /// long as the line stands as received; the marks name them after the next check.
    void addKnownDoubt(const LineDoubt& doubt);

    /// Findings of the last check, marked or not.
    int findingCount() const { return findingCount_; }
    /// The reason for the mark over the character at this document position; empty if none.
    QString messageAt(int position) const;
    /// The tooltip at a point of the box's viewport: a mark's reason, or a word about marks left
    /// out when there are more findings than MaxMarks; empty otherwise.
    QString toolTipAt(QPoint viewportPos) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Mark {
        int start;
        int end;
        QString message;
    };

    QPlainTextEdit* box_;
    QTimer timer_;
    std::vector<Mark> marks_;
    int findingCount_ = 0;
    KnownDoubts knownDoubts_;
};

} // namespace quorvel
