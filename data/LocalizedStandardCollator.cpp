/*
 * Builds a name-sorting collator from the default QLocale, with numeric mode on so that "clip2"
 * sorts before "clip10".
 */
#include "data/LocalizedStandardCollator.h"

#include <QLocale>

namespace quorvel {

QCollator localizedStandardCollator(Qt::CaseSensitivity sensitivity)
{
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setCaseSensitivity(sensitivity);
    collator.setNumericMode(true);
    return collator;
}

} // namespace quorvel
