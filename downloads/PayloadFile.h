#pragma once
// The video extensions that downloads accept, and the safe look-up of a file inside a folder
// that torrent validation, hand-over and adoption share.

#include <QSet>
#include <QString>

#include <optional>

namespace quorvel {

// The 16 lower-case video extensions (exact membership).
const QSet<QString>& videoExtensions();

// `relativePath` inside `directory`: every step a real folder, the last a regular file (of
// `expectedSize` bytes when given), no symbolic link on the way, the result inside the folder.
// Answers the path built from the pieces. Throws LibraryFailure "invalid_media", or
// std::system_error when an entry's attributes cannot be read (a missing file, say).
QString resolvePayloadFile(const QString& relativePath, const QString& directory,
                           std::optional<qint64> expectedSize = std::nullopt);

} // namespace quorvel
