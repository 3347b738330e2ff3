#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

struct MediaLibraryItem;

// The four keys by which the library window and the private library sort videos. The
// windows store `rawValue` and the direction in their preferences.
class MediaLibrarySort {
public:
    enum Key { added, name, duration, size };

    constexpr MediaLibrarySort(Key key) : m_key(key) {}

    // The case whose raw value equals `rawValue` exactly (case-sensitive).
    static std::optional<MediaLibrarySort> fromRawValue(const QString& rawValue);
    static QList<MediaLibrarySort> allCases();

    Key key() const { return m_key; }
    QString rawValue() const;

    // A new array in a total order: by the key in the chosen direction; items without a
    // usable duration or size after all others in both directions; ties by the upper-case
    // id text, ascending in both directions.
    QList<MediaLibraryItem> sorted(const QList<MediaLibraryItem>& items, bool ascending) const;

    friend bool operator==(MediaLibrarySort a, MediaLibrarySort b) { return a.m_key == b.m_key; }

private:
    Key m_key;
};

} // namespace quorvel
