#pragma once
// The application's information dictionary: a JSON object compiled into the program
// (resources/Info.json). Tests may replace it for the rest of the process.

#include <QVariant>

class QJsonObject;
class QString;

namespace quorvel {

class BundleInfo {
public:
    // The value of a key, or an invalid QVariant when the dictionary has none.
    static QVariant value(const QString& key);

    // "CFBundleIdentifier"; empty when absent.
    static QString bundleIdentifier();

    // The name shown to the user: the display name, else the bundle name, else "Quorvel".
    static QString displayName();

    // Replaces the whole dictionary until cleared (thread-safe).
    static void setOverrideForTesting(const QJsonObject& dictionary);
    static void clearOverrideForTesting();
};

} // namespace quorvel
