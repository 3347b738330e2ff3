#pragma once
// Lengths of names as the user sees them: user-perceived characters (grapheme clusters),
// so "é" written with a combining accent and a flag emoji count as one each.

#include <QtGlobal>

class QString;

namespace quorvel {

qsizetype userPerceivedLength(const QString& text);

// minimum <= userPerceivedLength(text) <= maximum, without segmenting short texts.
bool userPerceivedLengthWithin(const QString& text, qsizetype minimum, qsizetype maximum);

} // namespace quorvel
