#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// An audio or subtitle track of the loaded media. Identifiers are unique only within one kind.
struct PlaybackTrack {
    enum class Kind {
        audio,
        subtitle,
    };

    QString id;
    Kind kind = Kind::audio;
    QString title;
    QString language;
    QString codec;
    bool isExternal = false;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& raw);

    friend bool operator==(const PlaybackTrack&, const PlaybackTrack&) = default;
};

} // namespace quorvel
