#pragma once
// Texts shared by the home views: resume positions and played dates.

#include <QDateTime>
#include <QString>

namespace quorvel {

// Whole seconds (floored) as minutes and seconds, the minutes running past the hour: 245 s is
// "4:05", 3723 s is "62:03".
QString minutesSecondsText(double seconds);
// Whole seconds (floored) with hours when there are any: 125 s is "2:05", 3725 s is "1:02:05".
QString hoursMinutesSecondsText(double seconds);
// A played date in the user's locale, as a date only.
QString playedDateText(const QDateTime& date);

} // namespace quorvel
