#pragma once

#include <QString>

namespace quorvel {

// Empties a typed password or recovery code, overwriting its own buffer first so the secret
// does not linger in freed memory (copies the text fields hold are theirs to drop).
inline void wipeTypedText(QString& text)
{
    if (!text.isEmpty()) {
        text.detach();
        text.fill(QChar(u'\0'));
    }
    text.clear();
}

} // namespace quorvel
