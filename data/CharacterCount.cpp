#include "data/CharacterCount.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace quorvel {

qsizetype userPerceivedLength(const QString& text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

bool userPerceivedLengthWithin(const QString& text, qsizetype minimum, qsizetype maximum)
{
    // A cluster holds at least one UTF-16 unit, so a text no longer than the maximum in units
    // is within it; only longer texts need segmenting.
    if (text.isEmpty()) {
        return minimum <= 0;
    }
    if (text.size() <= maximum && minimum <= 1) {
        return true;
    }
    const qsizetype length = userPerceivedLength(text);
    return length >= minimum && length <= maximum;
}

} // namespace quorvel
