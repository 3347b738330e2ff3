#pragma once
// The address of the application's review page in the app store. Nothing opens it yet.

#include <QString>

#include <optional>

class QUrl;

namespace quorvel::AppReviewConfiguration {

// The web origin of the store that the identifiers belong to.
inline constexpr const char* storeOrigin = "https://apps.apple.com";

// The application's numeric store identifiers; not assigned.
inline const std::optional<QString> macOSAppID;
inline const std::optional<QString> iOSAppID;

// Nothing for an absent or empty identifier, one with a leading 0, or one with anything
// but the digits 0-9.
std::optional<QUrl> reviewURL(const std::optional<QString>& appID);

} // namespace quorvel::AppReviewConfiguration
