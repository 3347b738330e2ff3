/*
 * Builds the review address from a store identifier, so "123" ends in
 * "/app/id123?action=write-review".
 */
#include "core/AppReviewConfiguration.h"

#include <QUrl>

namespace quorvel::AppReviewConfiguration {

std::optional<QUrl> reviewURL(const std::optional<QString>& appID)
{
    if (!appID || appID->isEmpty() || appID->front() == QLatin1Char('0')) {
        return std::nullopt;
    }
    for (QChar c : *appID) {
        // Compares against ASCII bounds because QChar::isDigit would also accept digits of other
        // scripts.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    return QUrl(QString::fromLatin1(storeOrigin) + QStringLiteral("/app/id") + *appID
                + QStringLiteral("?action=write-review"));
}

} // namespace quorvel::AppReviewConfiguration
