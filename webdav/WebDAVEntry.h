#pragma once
// One resource of a folder listing. Only the listing makes entries.

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvel {

struct WebDAVEntry {
    QUrl url;                    // absolute address on the server
    QString name;                // decoded last path component; never empty
    bool isDirectory = false;
    std::optional<qint64> size;  // listed content length, when it was a non-negative number

    const QUrl& id() const { return url; }
    // A file whose extension (any case) is one of the client's audio and video extensions.
    bool isMedia() const;

    friend bool operator==(const WebDAVEntry&, const WebDAVEntry&) = default;
};

size_t qHash(const WebDAVEntry& entry, size_t seed = 0);

} // namespace quorvel

// Its members are all relocatable: lists of entries grow by moving memory.
Q_DECLARE_TYPEINFO(quorvel::WebDAVEntry, Q_RELOCATABLE_TYPE);
