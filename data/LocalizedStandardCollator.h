#pragma once
// The platform's localized standard comparison of names, the one file browsers sort by: the
// user's locale, digits compared by numeric value.

#include <QCollator>

namespace quorvel {

// A collator of that comparison; case-insensitive unless asked otherwise. The C locale gets
// English (United States), since its collator only compares code units.
QCollator localizedStandardCollator(Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive);

} // namespace quorvel
