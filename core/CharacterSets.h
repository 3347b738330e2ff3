#pragma once
// The character classes that text checks in the core model share: white space with line
// breaks, and control characters (general categories Cc and Cf).

#include <QString>

namespace quorvel::CharacterSets {

bool isWhitespaceOrNewline(char32_t scalar);
bool isControl(char32_t scalar);

// `text` without the scalars at either end for which `strip` answers true.
QString trimmed(const QString& text, bool (*strip)(char32_t));

inline QString trimmedWhitespaceAndNewlines(const QString& text)
{
    return trimmed(text, &isWhitespaceOrNewline);
}

} // namespace quorvel::CharacterSets
