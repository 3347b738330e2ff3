#pragma once
// "library-operations.json": the item of an unfinished import and of an unfinished deletion,
// so that both survive a crash. After every completed operation it holds {"version":1}.

#include "data/MediaLibraryItem.h"

#include <QByteArray>

#include <optional>

class QString;

namespace quorvel {

struct LibraryOperationJournal {
    qint64 version = 1;
    std::optional<MediaLibraryItem> importing;
    std::optional<MediaLibraryItem> deleting;

    // Throws JsonEncodingError.
    QByteArray encode() const;
    // Throws JsonDecodingError ("version" is required).
    static LibraryOperationJournal decode(const QByteArray& bytes);
    // An absent file is the empty journal; a file that cannot be read or decoded throws.
    static LibraryOperationJournal load(const QString& path);
};

} // namespace quorvel
