#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel {

// One medium as the main player remembers it: a history entry, a queue entry, or both.
// `id` is the standardised file address for files the user opened, the library item's
// upper-case UUID text for managed library files, or a generated upper-case UUID text
// for network addresses.
struct MediaRecord {
    // An empty value (for containers and published properties); real records name their id.
    MediaRecord() = default;
    MediaRecord(QString id, QString name, QByteArray bookmark);

    QString id;
    QString name;
    QByteArray bookmark; // empty for a network record
    std::optional<QString> networkAddress;
    double position = 0;
    double duration = 0;
    double playbackRate = 1;
    std::optional<QDateTime> lastPlayed; // never played while absent

    bool isNetwork() const { return networkAddress.has_value(); }

    // Where playback of this record starts: 0 unless the position is at least 5 s in and
    // clearly before the end (5 % of the duration, at most 10 s).
    double resumePosition() const;

    // The rate playback of this record starts with: 1 when not finite, else within 0.25 ... 2.
    double resumeRate() const;

    // Every field, floating-point ones numerically (a NaN never equals itself).
    bool operator==(const MediaRecord&) const = default;
};

} // namespace quorvel
