#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

// Title, artist and cover art of a local media file, read with libavformat.
struct AudioMetadata {
    static constexpr int maximumTextLength = 512;        // user-perceived characters
    static constexpr qsizetype maximumArtworkBytes = 16777216;
    static constexpr int artworkPixelSize = 512;

    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QByteArray> artwork; // PNG, at most 512 pixels on its longer side

    bool operator==(const AudioMetadata&) const = default;

    // Reads the file on the thread pool; throws CancelledError when `cancellation` is set (the
    // read in progress is interrupted). A non-file address gives the empty value at once; an
    // unreadable file or missing tags give absent fields.
    static QCoro::Task<AudioMetadata> load(QUrl url, CancellationToken cancellation = {});
    // The same read on the calling thread; nothing when cancelled.
    static std::optional<AudioMetadata> read(const QUrl& url, const CancellationToken& cancellation);

    // Trimmed, never empty, cut to 512 user-perceived characters.
    static std::optional<QString> cleanedText(const QString& text);
    // The artwork as PNG, downscaled to 512 pixels at most with its orientation applied;
    // nothing for input over 16 MiB or that does not decode.
    static std::optional<QByteArray> downscaledArtwork(const QByteArray& bytes);
};

} // namespace quorvel
