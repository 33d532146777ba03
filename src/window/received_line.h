/// @brief How a line received while listening enters the input box.
#pragma once

#include <QStringList>

class QPlainTextEdit;

namespace quorvel {

/// @brief Adds `lines` (a received line after any time line that goes with it) at the end of
/// the box's text, each on a line of its own, as if typed there and followed by Enter, in one
/// undo step; the box then decodes them as after any edit.
///
/// The user's work is left as it was. Their cursor and selection stay on the same characters.
/// When the cursor (with all of a selection) is on the last line, that line is the one being
/// typed: the received lines go just before it, so that a half-typed line is neither joined
/// to the received one nor split by it, and stays the last line with the cursor in it. Typing
/// that follows never merges into the received line's undo step. A view scrolled to the end
/// stays at the end; one scrolled elsewhere stays where it is.
void AppendReceivedLine(QPlainTextEdit* box, const QStringList& lines);

} // namespace quorvel
