/*
 * Underlines, with a red wave, the places the telemetry check finds in a plain-text box, and gives
 * each place's message as a tooltip. It lives as a child of the box, so of() finds it there. Each
 * change to the document restarts a single-shot timer, and refresh() checks the whole text only
 * once edits pause. refresh() keeps the marks it drew, and the viewport's tooltip events look them
 * up.
 */
#include "line_marks.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <string>
#include <string_view>

namespace quorvel {
namespace {

QTextCharFormat MarkFormat() {
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    format.setUnderlineColor(Qt::red);
    return format;
}

} // namespace

LineMarks::LineMarks(QPlainTextEdit* box) : QObject(box), box_(box) {
    // Because each change restarts the timer, typing in bursts costs one check after the last
    // keystroke, CheckDelay later.
    timer_.setSingleShot(true);
    timer_.setInterval(CheckDelay);
    connect(&timer_, &QTimer::timeout, this, &LineMarks::refresh);
    connect(box->document(), &QTextDocument::contentsChanged, &timer_, qOverload<>(&QTimer::start));
    box->viewport()->installEventFilter(this);
}

LineMarks* LineMarks::of(QPlainTextEdit* box) {
    // Null when the box was never given marks; only the box's direct children are searched.
    return box->findChild<LineMarks*>(QString(), Qt::FindDirectChildrenOnly);
}

void LineMarks::addKnownDoubt(const LineDoubt& doubt) {
    // Restarting the timer rechecks the text soon with the new doubt known.
    knownDoubts_.add(doubt);
    timer_.start();
}

void LineMarks::refresh() {
    // Stopping a pending timeout keeps a direct call from being followed by a second, identical
    // check.
    timer_.stop();
    const QString raw = box_->document()->toRawText();
    const std::u16string_view text(reinterpret_cast<const char16_t*>(raw.utf16()),
                                   static_cast<std::size_t>(raw.size()));
    const std::vector<LineFinding> findings =
        CheckTelemetryText(text, LineBreaks::Any, &knownDoubts_);

    // The full count is kept even past MaxMarks, so the tooltip can say how many went unmarked.
    findingCount_ = static_cast<int>(findings.size());
    marks_.clear();
    QList<QTextEdit::ExtraSelection> selections;
    const QTextCharFormat format = MarkFormat();
    for (const LineFinding& finding : findings) {
        if (marks_.size() == MaxMarks) {
            break;
        }
        const auto start = static_cast<int>(finding.position);
        // A zero-length finding still marks one character, clamped to the text: position 10,
        // length 0 in 11 characters marks 10 to 11.
        const int end = static_cast<int>(
            std::min<std::int64_t>(start + std::max<std::int64_t>(finding.length, 1), raw.size()));
        QTextCursor cursor(box_->document());
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        selections.append({cursor, format});
        marks_.push_back({start, end, QString::fromStdString(finding.message)});
    }
    box_->setExtraSelections(selections);
}

QString LineMarks::messageAt(int position) const {
    // A few marks at most cover one character; the first one in text order speaks.
    const auto mark = std::find_if(marks_.begin(), marks_.end(), [position](const Mark& m) {
        return m.start <= position && position < m.end;
    });
    return mark == marks_.end() ? QString() : mark->message;
}

QString LineMarks::toolTipAt(QPoint viewportPos) const {
    // The cursor lands between characters; the character under the pointer is the one on the
    // pointer's side of it.
    const QTextCursor cursor = box_->cursorForPosition(viewportPos);
    int position = cursor.position();
    // The block-start guard keeps the step back from landing on the previous line's break.
    if (box_->cursorRect(cursor).center().x() > viewportPos.x() &&
        position > cursor.block().position()) {
        --position;
    }
    if (const QString message = messageAt(position); !message.isEmpty()) {
        return message;
    }
    if (findingCount_ > MaxMarks) {
        return QStringLiteral("Only the first %1 of %2 probably miscopied places are marked.")
            .arg(MaxMarks)
            .arg(findingCount_);
    }
    return {};
}

bool LineMarks::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (!tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip, box_->viewport());
            return true;
        }
        // Leaves the box's own tooltip, if any, to the box.
        QToolTip::hideText();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
