#include "core/CharacterSets.h"

#include <QChar>
#include <QList>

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
    const QList<uint> scalars = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = scalars.size();
    while (begin < end && strip(scalars[begin])) {
        ++begin;
    }
    while (end > begin && strip(scalars[end - 1])) {
        --end;
    }
    if (begin == 0 && end == scalars.size()) {
        return text;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData() + begin), end - begin);
}

} // namespace quorvel::CharacterSets
