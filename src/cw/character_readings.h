// From a decided character to its readings with their likelihoods. Internal to the Morse
// decoder library.
#pragma once

#include "keying_trellis.h"
#include "morse_event.h"

#include <vector>

namespace quorvel::cw::detail {

/// The readings of a decided character, best first, each with its log-likelihood relative to
/// the best: the character as decided, and as the cheapest of its edits, alone and together,
/// make it. Where the marks as decided spell no character, the best reading is an edit and
/// keeps what that costs beyond a cheap one. Doubtful gaps may give two characters; an
/// empty reading last, where the marks may all have been noise.
std::vector<Reading> ReadCharacter(const TrellisGroup& group);

} // namespace quorvel::cw::detail
