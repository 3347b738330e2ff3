#pragma once
// The user's screenshot settings, kept as JSON bytes under "playback.screenshotOptions".

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

class QJsonObject;

namespace quorvel {

class UserDefaults;

struct ScreenshotOptions {
    enum class Format { png, jpeg };

    static constexpr const char* defaultsKey = "playback.screenshotOptions";

    bool savesFile = false;
    bool copyToClipboard = true;
    bool includesSubtitles = true;
    bool showsPreview = true;
    Format format = Format::png;
    double jpegQuality = 0.9;
    // Security-scoped bookmark of the folder that files are written into.
    std::optional<QByteArray> directoryBookmark;
    // That folder's path as last chosen; only the settings read it.
    QString directoryPath;

    // Quality within 0.1...1.0 (0.9 when not a number), and at least one output on.
    ScreenshotOptions normalized() const;

    // The stored options, normalised; the defaults when nothing usable is stored.
    static ScreenshotOptions load(const UserDefaults& defaults);
    // Stores the normalised options; this value is left as it is.
    void save(UserDefaults& defaults) const;

    QJsonObject toJson() const;
    // Nothing when a required key is missing, a value has the wrong type or the format is unknown.
    static std::optional<ScreenshotOptions> fromJson(const QJsonObject& object);

    static QString rawValue(Format format);
    static std::optional<Format> formatFromRawValue(const QString& raw);
    static constexpr std::array<Format, 2> allFormats() { return {Format::png, Format::jpeg}; }

    bool operator==(const ScreenshotOptions&) const = default;
};

} // namespace quorvel
