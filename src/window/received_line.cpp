#include "received_line.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace quorvel {

void AppendReceivedLine(QPlainTextEdit* box, const QStringList& lines) {
    QTextDocument* document = box->document();
    QScrollBar* scroll = box->verticalScrollBar();
    const bool followingEnd = scroll->value() == scroll->maximum();
    const int scrolledTo = scroll->value();
    // Numbers, not a cursor: a cursor would follow the edit below.
    const int userAnchor = box->textCursor().anchor();
    const int userPosition = box->textCursor().position();
    const QTextBlock last = document->lastBlock();
    const bool typingLastLine = std::min(userAnchor, userPosition) >= last.position();

    // The received text goes in at `at`, every line ending with a line break; after a last line
    // that holds text (and is not the one being typed) it needs a line break of its own first.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    int at = last.position();
    if (!typingLastLine && !last.text().isEmpty()) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        at = cursor.position();
    }
    // The lines and then Enter's line break: Qt merges a key typed next into the step before
    // only when that step ends with typed text, so typing after it is a step of its own.
    cursor.setPosition(at);
    for (const QString& line : lines) {
        cursor.insertText(line);
        cursor.insertBlock();
    }
    cursor.endEditBlock();

    // Qt moves a cursor that stands where text goes in along with the text. That is right for
    // the line being typed, which moves down as a whole; otherwise everything went in after
    // the user's cursor and selection, which keep their places.
    if (!typingLastLine) {
        const QTextCursor moved = box->textCursor();
        if (moved.anchor() != userAnchor || moved.position() != userPosition) {
            QTextCursor kept(document);
            kept.setPosition(userAnchor);
            kept.setPosition(userPosition, QTextCursor::KeepAnchor);
            box->setTextCursor(kept);
        }
    }
    if (followingEnd) {
        scroll->setValue(scroll->maximum());
    } else {
        scroll->setValue(scrolledTo);
    }
}

} // namespace quorvel
