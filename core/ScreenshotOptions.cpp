#include "core/ScreenshotOptions.h"

#include "platform/PersistedJson.h"
#include "platform/UserDefaults.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace quorvel {

namespace {

const QString savesFileKey = QStringLiteral("savesFile");
const QString copyToClipboardKey = QStringLiteral("copyToClipboard");
const QString includesSubtitlesKey = QStringLiteral("includesSubtitles");
const QString showsPreviewKey = QStringLiteral("showsPreview");
const QString formatKey = QStringLiteral("format");
const QString jpegQualityKey = QStringLiteral("jpegQuality");
const QString directoryBookmarkKey = QStringLiteral("directoryBookmark");
const QString directoryPathKey = QStringLiteral("directoryPath");

} // namespace

ScreenshotOptions ScreenshotOptions::normalized() const
{
    ScreenshotOptions copy = *this;
    if (!std::isfinite(copy.jpegQuality)) {
        copy.jpegQuality = 0.9;
    } else if (copy.jpegQuality < 0.1) {
        copy.jpegQuality = 0.1;
    } else if (copy.jpegQuality >= 1.0) {
        copy.jpegQuality = 1.0;
    }
    if (!copy.savesFile && !copy.copyToClipboard) {
        copy.copyToClipboard = true;
    }
    return copy;
}

QString ScreenshotOptions::rawValue(Format format)
{
    return format == Format::jpeg ? QStringLiteral("jpeg") : QStringLiteral("png");
}

std::optional<ScreenshotOptions::Format> ScreenshotOptions::formatFromRawValue(const QString& raw)
{
    for (Format format : allFormats()) {
        if (rawValue(format) == raw) {
            return format;
        }
    }
    return std::nullopt;
}

QJsonObject ScreenshotOptions::toJson() const
{
    QJsonObject object;
    object.insert(savesFileKey, savesFile);
    object.insert(copyToClipboardKey, copyToClipboard);
    object.insert(includesSubtitlesKey, includesSubtitles);
    object.insert(showsPreviewKey, showsPreview);
    object.insert(formatKey, rawValue(format));
    object.insert(jpegQualityKey, jpegQuality);
    if (directoryBookmark) {
        object.insert(directoryBookmarkKey, PersistedJson::encodeData(*directoryBookmark));
    }
    object.insert(directoryPathKey, directoryPath);
    return object;
}

std::optional<ScreenshotOptions> ScreenshotOptions::fromJson(const QJsonObject& object)
{
    const QJsonValue saves = object.value(savesFileKey);
    const QJsonValue copy = object.value(copyToClipboardKey);
    const QJsonValue subtitles = object.value(includesSubtitlesKey);
    const QJsonValue preview = object.value(showsPreviewKey);
    const QJsonValue format = object.value(formatKey);
    const QJsonValue quality = object.value(jpegQualityKey);
    const QJsonValue path = object.value(directoryPathKey);
    if (!saves.isBool() || !copy.isBool() || !subtitles.isBool() || !preview.isBool() || !format.isString()
        || !quality.isDouble() || !path.isString()) {
        return std::nullopt;
    }
    const std::optional<Format> decodedFormat = formatFromRawValue(format.toString());
    if (!decodedFormat) {
        return std::nullopt;
    }
    ScreenshotOptions options;
    options.savesFile = saves.toBool();
    options.copyToClipboard = copy.toBool();
    options.includesSubtitles = subtitles.toBool();
    options.showsPreview = preview.toBool();
    options.format = *decodedFormat;
    options.jpegQuality = quality.toDouble();
    options.directoryPath = path.toString();
    if (const std::optional<QJsonValue> bookmark = PersistedJson::optionalField(object, directoryBookmarkKey)) {
        std::optional<QByteArray> decoded = PersistedJson::decodeData(*bookmark);
        if (!decoded) {
            return std::nullopt;
        }
        options.directoryBookmark = std::move(*decoded);
    }
    return options;
}

ScreenshotOptions ScreenshotOptions::load(const UserDefaults& defaults)
{
    const std::optional<QByteArray> stored = defaults.data(QString::fromLatin1(defaultsKey));
    if (!stored) {
        return ScreenshotOptions();
    }
    const std::optional<QJsonObject> object = PersistedJson::objectFromBytes(*stored);
    if (!object) {
        return ScreenshotOptions();
    }
    const std::optional<ScreenshotOptions> decoded = fromJson(*object);
    return decoded ? decoded->normalized() : ScreenshotOptions();
}

void ScreenshotOptions::save(UserDefaults& defaults) const
{
    defaults.setData(QString::fromLatin1(defaultsKey), PersistedJson::toBytes(normalized().toJson()));
}

} // namespace quorvel
