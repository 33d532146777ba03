#include "received_line.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quorvel {

void AppendReceivedLine(QPlainTextEdit* box, const QString& line) {
    QTextDocument* document = box->document();
    QScrollBar* scroll = box->verticalScrollBar();
    const bool followingEnd = scroll->value() == scroll->maximum();
    const int scrolledTo = scroll->value();
    const QTextCursor user = box->textCursor();
    const QTextBlock last = document->lastBlock();
    const bool typingLastLine = user.selectionStart() >= last.position();

    // The received text goes in at `at`, always as "line" + line break; after a last line that
    // holds text (and is not the one being typed) it needs a line break of its own first.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    int at = last.position();
    if (!typingLastLine && !last.text().isEmpty()) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        at = cursor.position();
    }
    // The line break goes in before the text: the step's last insertion then ends before the
    // break, so that a key typed at the start of the following line is not merged into it.
    cursor.setPosition(at);
    cursor.insertBlock();
    cursor.setPosition(at);
    cursor.insertText(line);
    cursor.endEditBlock();

    // Qt moves a cursor that stands where text goes in along with the text. That is right for
    // the line being typed, which moves down as a whole; otherwise everything went in after
    // the user's cursor and selection, which keep their places.
    if (!typingLastLine) {
        const QTextCursor moved = box->textCursor();
        if (moved.anchor() != user.anchor() || moved.position() != user.position()) {
            QTextCursor kept(document);
            kept.setPosition(user.anchor());
            kept.setPosition(user.position(), QTextCursor::KeepAnchor);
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
