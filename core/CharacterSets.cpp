#include "core/CharacterSets.h"

#include <QChar>

namespace quorvel::CharacterSets {

bool isWhitespaceOrNewline(char32_t scalar)
{
    // Separators (Zs, Zl, Zp) plus the tab and line-break controls U+0009..U+000D and U+0085.
    return QChar::isSpace(scalar);
}

bool isControl(char32_t scalar)
{
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

QString trimmed(const QString& text, bool (*strip)(char32_t))
{
    // Walks UTF-16 code units, taking a surrogate pair as one scalar.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const bool pair = begin + 1 < end && text[begin].isHighSurrogate() && text[begin + 1].isLowSurrogate();
        const char32_t scalar = pair ? QChar::surrogateToUcs4(text[begin], text[begin + 1]) : text[begin].unicode();
        if (!strip(scalar)) {
            break;
        }
        begin += pair ? 2 : 1;
    }
    while (end > begin) {
        const bool pair = end - 2 >= begin && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate();
        const char32_t scalar = pair ? QChar::surrogateToUcs4(text[end - 2], text[end - 1]) : text[end - 1].unicode();
        if (!strip(scalar)) {
            break;
        }
        end -= pair ? 2 : 1;
    }
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

} // namespace quorvel::CharacterSets
