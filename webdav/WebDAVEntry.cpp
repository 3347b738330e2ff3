/*
 * Classifies an entry as playable by the extension in its URL, and hashes entries consistently
 * with their equality.
 */
#include "webdav/WebDAVEntry.h"

#include <QSet>

namespace quorvel {

bool WebDAVEntry::isMedia() const
{
    static const QSet<QString> extensions = {
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"),
        QStringLiteral("avi"), QStringLiteral("webm"), QStringLiteral("flv"), QStringLiteral("wmv"),
        QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("ts"), QStringLiteral("mts"),
        QStringLiteral("m2ts"), QStringLiteral("3gp"), QStringLiteral("ogv"), QStringLiteral("vob"),
        QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("flac"),
        QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("ogg"),
        QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("alac"), QStringLiteral("ac3"),
    };
    if (isDirectory) {
        return false;
    }
    // The extension comes from the decoded URL path, not from the name member. Trailing slashes go
    // first, since otherwise the last component would be empty.
    QString last = url.path(QUrl::FullyDecoded);
    while (last.size() > 1 && last.endsWith(u'/')) {
        last.chop(1);
    }
    last = last.mid(last.lastIndexOf(u'/') + 1);
    // "clip.MP4" has its last dot at 4 and yields "mp4". Without a dot the index is -1, which the
    // next test rejects together with "clip.", whose extension is empty.
    const qsizetype dot = last.lastIndexOf(u'.');
    // A leading dot names a hidden file, not an extension.
    if (dot <= 0 || dot == last.size() - 1) {
        return false;
    }
    return extensions.contains(last.mid(dot + 1).toLower());
}

size_t qHash(const WebDAVEntry& e, size_t seed)
{
    // An absent size is hashed as -1 plus a false flag, so the optional is never read while empty.
    return qHashMulti(seed, e.url, e.name, e.isDirectory, e.size ? *e.size : qint64(-1), e.size.has_value());
}

} // namespace quorvel
