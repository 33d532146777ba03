/// @brief How a line received while listening enters the input box.
#pragma once

class QPlainTextEdit;
class QString;

namespace quorvel {

/// @brief Adds `line` at the end of the box's text on a line of its own, as if typed there
/// and followed by Enter, in one undo step; the box then decodes it as after any edit.
///
/// The user's work is left as it was. Their cursor and selection stay on the same characters.
/// When the cursor (with all of a selection) is on the last line, that line is the one being
/// typed: the received line goes just before it, so that a half-typed line is neither joined
/// to the received one nor split by it, and stays the last line with the cursor in it. Typing
/// that follows never merges into the received line's undo step. A view scrolled to the end
/// stays at the end; one scrolled elsewhere stays where it is.
void AppendReceivedLine(QPlainTextEdit* box, const QString& line);

} // namespace quorvel
