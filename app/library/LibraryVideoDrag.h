#pragma once
// The payload of dragged library videos: the set of item identifiers, as compact JSON
// {"ids": ["<UPPER-CASE UUID>", ...]} under the content type "com.ploxa.quorvel.library-video".

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class QMimeData;

namespace quorvel {

struct LibraryVideoDrag {
    QSet<QUuid> ids;

    // The content type, shared by the cards that offer it and the sidebar rows that accept it.
    static QString libraryVideo();

    QByteArray encode() const;
    // Throws JsonDecodingError when the bytes are no object, "ids" is missing or no array, or
    // an element is not a UUID text. Other members are ignored; duplicates collapse.
    static LibraryVideoDrag decode(const QByteArray& bytes);

    // A drag's data: the payload under libraryVideo() only.
    QMimeData* toMimeData() const;
    // Nothing when the data has no payload or it does not decode.
    static std::optional<LibraryVideoDrag> fromMimeData(const QMimeData* data);

    friend bool operator==(const LibraryVideoDrag&, const LibraryVideoDrag&) = default;
};

} // namespace quorvel
