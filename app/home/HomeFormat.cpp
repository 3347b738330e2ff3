/*
 * Turns seconds and dates into display text. Both time formats floor through one helper, so a
 * position under an hour reads the same in either.
 */
#include "app/home/HomeFormat.h"

#include <QLocale>

#include <cmath>

namespace quorvel {

namespace {
// NaN, infinite, zero and negative input gives 0, shown as "0:00"; NaN and infinity must not reach
// the cast.
qint64 wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return qint64(std::floor(seconds));
}
} // namespace

QString minutesSecondsText(double seconds)
{
    const qint64 total = wholeSeconds(seconds);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString hoursMinutesSecondsText(double seconds)
{
    const qint64 total = wholeSeconds(seconds);
    if (total < 3600)
        return minutesSecondsText(double(total));
    // 3725 s gives 1, 62 % 60 = 2 and 5.
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString playedDateText(const QDateTime& date)
{
    // Month, day and year, without the weekday the long format carries.
    return QLocale().toString(date.toLocalTime().date(), QStringLiteral("MMMM d, yyyy"));
}

} // namespace quorvel
