/*
 * Reads the title, artist and cover art of a local audio file and turns them into bounded values
 * the interface can show. load runs read on the thread pool; read opens the container with
 * libavformat, takes the tags and the attached picture, closes the file and only then decodes and
 * shrinks the picture. One cancellation token runs through it all: libavformat polls it while
 * opening, and read and load check it between steps. An absent result from read means cancelled,
 * while an empty value means there was nothing to read.
 */
#include "app/player/AudioMetadata.h"

#include "platform/Bookmark.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTextBoundaryFinder>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace quorvel {

namespace {

// libavformat calls this during blocking work and gives up when it returns nonzero. The opaque
// pointer is the token that read received by reference, so that token has to outlive the context.
int interrupted(void* opaque)
{
    return static_cast<const CancellationToken*>(opaque)->isCancelled() ? 1 : 0;
}

std::optional<QString> tag(AVDictionary* dictionary, const char* key)
{
    // With flags 0 the whole key must match, but letter case is ignored, so "TITLE" answers for
    // "title".
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    if (!entry || !entry->value)
        return std::nullopt;
    return AudioMetadata::cleanedText(QString::fromUtf8(entry->value));
}

// The first audio stream's tags stand in where the container has none (Ogg keeps them there).
std::optional<QString> firstString(AVFormatContext* context, const char* key)
{
    // A blank container tag comes back absent from cleanedText, so it falls through to the stream
    // as well.
    if (auto value = tag(context->metadata, key))
        return value;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return tag(stream->metadata, key);
    }
    return std::nullopt;
}

std::optional<QByteArray> embeddedArtwork(AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // The packet belongs to the context, so its bytes are copied here to outlast
        // avformat_close_input.
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && stream->attached_pic.size > 0)
            return QByteArray(reinterpret_cast<const char*>(stream->attached_pic.data), stream->attached_pic.size);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> AudioMetadata::cleanedText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Counts grapheme clusters instead of UTF-16 units, so the cut can't split a surrogate pair or
    // a combined emoji. For "abc" the boundaries are 1, 2, 3 and then -1, which returns the text
    // whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    qsizetype position = 0;
    while (count < maximumTextLength) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return trimmed;
        position = next;
        ++count;
    }
    return trimmed.left(position);
}

std::optional<QByteArray> AudioMetadata::downscaledArtwork(const QByteArray& bytes)
{
    if (bytes.size() > maximumArtworkBytes)
        return std::nullopt;
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    // Asking for the size before read lets the decoder produce the smaller image directly: 2000 by
    // 1000 becomes 512 by 256. Smaller pictures keep their size.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    // The size before the orientation is applied; the longer side is the same either way.
    if (std::max(size.width(), size.height()) > artworkPixelSize)
        reader.setScaledSize(size.scaled(artworkPixelSize, artworkPixelSize, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    if (!writer.write(image))
        return std::nullopt;
    return png;
}

std::optional<AudioMetadata> AudioMetadata::read(const QUrl& url, const CancellationToken& cancellation)
{
    if (cancellation.isCancelled())
        return std::nullopt;
    if (!url.isLocalFile())
        return AudioMetadata{};
    const QString path = url.toLocalFile();
    const bool scoped = SecurityScope::startAccessing(path);
    std::optional<AudioMetadata> result;
    AVFormatContext* context = avformat_alloc_context();
    if (context) {
        // The callback has to be in place before the open, which is why the context is allocated
        // by hand, so that a stalled open can be interrupted too.
        context->interrupt_callback.callback = &interrupted;
        context->interrupt_callback.opaque = const_cast<CancellationToken*>(&cancellation);
        const QByteArray native = QFile::encodeName(path);
        // A failed open frees the context itself.
        if (avformat_open_input(&context, native.constData(), nullptr, nullptr) == 0) {
            AudioMetadata metadata;
            metadata.title = firstString(context, "title");
            metadata.artist = firstString(context, "artist");
            const std::optional<QByteArray> art = embeddedArtwork(context);
            avformat_close_input(&context);
            // Decoding does not look at the token, so this is the last chance to skip it.
            if (art && !cancellation.isCancelled())
                metadata.artwork = downscaledArtwork(*art);
            result = metadata;
        } else {
            result = AudioMetadata{};
        }
    } else {
        result = AudioMetadata{};
    }
    if (scoped)
        SecurityScope::stopAccessing(path);
    // An interrupted open looks like an unreadable file above; this check turns it into the
    // cancelled result.
    if (cancellation.isCancelled())
        return std::nullopt;
    return result;
}

QCoro::Task<AudioMetadata> AudioMetadata::load(QUrl url, CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    if (!url.isLocalFile())
        co_return AudioMetadata{};
    // The future is a named local: g++ 12 mishandles temporaries inside a co_await initialiser.
    QFuture<std::optional<AudioMetadata>> reading =
        QtConcurrent::run([url, cancellation] { return read(url, cancellation); });
    // Suspends the coroutine without blocking its thread; once it resumes, result() returns at
    // once.
    co_await reading;
    std::optional<AudioMetadata> result = reading.result();
    if (!result || cancellation.isCancelled())
        throw CancelledError();
    co_return *result;
}

} // namespace quorvel
