// Plain and bundle exports and the portable snapshot of the private library.

#include "vault/VaultStore.h"

#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"
#include "vault/FileIO.h"
#include "vault/VaultError.h"
#include "vault/VaultReader.h"
#include "vault/VaultStoreSupport.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

using namespace vaultstore;
using namespace vaultio;

namespace {

// Writes stored objects out as plain files, alone or as a folder with a video, its subtitles and a
// list of the subtitle names, and builds a snapshot of the library's metadata. exportPlainNow does
// the decrypting for both kinds of export, and exportBundleNow calls it once per file. The naming
// helpers turn stored names into single file names that can't lead out of the folder or clash with
// the list. Failed exports remove what they wrote before the error goes on.
const QString subtitleListName = QStringLiteral(".serkal-subtitles");
constexpr qsizetype maximumFileNameBytes = 255;

// Empty parts are skipped, so "a/b/" gives "b" and "///" gives an empty string, which callers must
// handle.
QString lastPathComponent(const QString& text)
{
    const QStringList parts = text.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// The extension after the last dot, for names that do not start with that dot.
QString pathExtension(const QString& component)
{
    const qsizetype dot = component.lastIndexOf(u'.');
    // "film.tar.gz" gives "gz", while ".hidden" and "film." both give an empty string.
    return dot > 0 ? component.mid(dot + 1) : QString();
}

// The longest prefix of `text`, cut at a character boundary, whose UTF-8 form fits `bytes`.
QString prefixFittingBytes(const QString& text, qsizetype bytes)
{
    // Grapheme boundaries keep surrogate pairs and combined characters whole. The finder returns
    // -1 after the last one, which ends the loop.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype fitting = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        // Measured in UTF-8 because the limit counts bytes: "é" is one UTF-16 unit but takes two
        // bytes. If even the first character is too long, the result is empty.
        if (text.left(next).toUtf8().size() > bytes) {
            break;
        }
        fitting = next;
    }
    return text.left(fitting);
}

} // namespace

// Gives a name that works as one path component of at most 255 bytes. The stored item name may
// hold slashes, of which only the last part is kept.
QString VaultStore::bundleVideoName(const QString& itemName)
{
    QString name = lastPathComponent(itemName);
    // The list's own name is refused too, since exportBundleNow writes the list later and would
    // replace the video.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name == subtitleListName) {
        return QStringLiteral("video");
    }
    if (name.toUtf8().size() <= maximumFileNameBytes) {
        return name;
    }
    // Too long for the file system: keep the extension, shorten what stands before it.
    const QString extension = pathExtension(name);
    // The 1 stands for the dot. With "mkv" this is 4, which leaves 251 bytes for the part before
    // it.
    const qsizetype extensionBytes = extension.isEmpty() ? 0 : extension.toUtf8().size() + 1;
    // A very long ending is treated as part of the name and cut with it, as it would leave too
    // little room for the rest.
    if (extensionBytes == 0 || extensionBytes > 64) {
        return prefixFittingBytes(name, maximumFileNameBytes);
    }
    const QString base = name.left(name.size() - extension.size() - 1);
    const QString cut = prefixFittingBytes(base, maximumFileNameBytes - extensionBytes);
    return (cut.isEmpty() || cut == QLatin1String(".") ? QStringLiteral("video") : cut) + u'.' + extension;
}

// Builds the name from the attachment's ID, so subtitles with equal names don't collide. Only
// ASCII letters and digits of the extension are kept, up to 12: "film.s_rt" ends in ".srt".
QString VaultStore::bundleSubtitleName(const VaultAttachment& attachment)
{
    QString kept;
    for (const QChar c : pathExtension(lastPathComponent(attachment.name))) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
            kept.append(c);
            if (kept.size() == 12) {
                break;
            }
        }
    }
    const QString id = PersistedJson::uuidString(attachment.id);
    return kept.isEmpty() ? id : id + u'.' + kept;
}

// Decrypts one object, video or subtitle, into a new file. It must not exist yet, and since a
// failed open throws before the try block, the unlink there can't remove someone else's file. An
// empty object yields an empty file.
void VaultStore::exportPlainNow(const QUuid& id, const QString& target, const VaultCancellation& cancellation)
{
    const Descriptor d = descriptorNow(id);
    VaultReader reader(d.url, d.key, d.identifier);
    const QByteArray native = nativePath(target);
    Fd out(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        reader.cancel();
        fail(VaultError::io);
    }
    try {
        quint64 offset = 0;
        while (offset < reader.length()) {
            if (cancellation.isCancelled()) {
                fail(VaultError::cancelled);
            }
            QByteArray piece = reader.read(offset, VaultReader::maximumRead);
            try {
                writeFully(out.fd, reinterpret_cast<const unsigned char*>(piece.constData()), size_t(piece.size()));
            } catch (...) {
                // The decrypted piece is wiped on this path as well, so a failed write doesn't
                // leave plain text in memory.
                wipe(piece);
                throw;
            }
            offset += quint64(piece.size());
            wipe(piece);
        }
        // Catches a cancel during the last piece, and for an empty object it is the only check.
        if (cancellation.isCancelled()) {
            fail(VaultError::cancelled);
        }
        if (::fsync(out.fd) != 0) {
            throw lastError("fsync");
        }
        out.close();
    } catch (...) {
        out.close();
        ::unlink(native.constData());
        reader.cancel();
        throw;
    }
    reader.cancel();
}

// Returns the video's file name, which can differ from the item name after cleaning.
QString VaultStore::exportBundleNow(const QUuid& id, const QString& folder, const VaultCancellation& cancellation)
{
    requireMaster();
    const auto found = std::find_if(m_catalog.cbegin(), m_catalog.cend(), [&](const VaultItem& i) { return i.id == id; });
    if (found == m_catalog.cend()) {
        fail(VaultError::invalidFormat);
    }
    const VaultItem item = *found;
    // The folder has to be new, because the catch block removes it with everything in it.
    if (entryExists(folder)) {
        fail(VaultError::invalidFormat);
    }
    makeFolders(folder);
    const QString videoName = bundleVideoName(item.name);
    try {
        exportPlainNow(item.id, folder + u'/' + videoName, cancellation);
        QJsonArray names;
        for (const VaultAttachment& attachment : item.subtitles) {
            const QString name = bundleSubtitleName(attachment);
            exportPlainNow(attachment.id, folder + u'/' + name, cancellation);
            names.append(name);
        }
        // Written after the subtitles, in the item's order, so the list names only files that are
        // complete.
        check(atomicReplace(folder + u'/' + subtitleListName, PersistedJson::toBytes(names), 0600));
        if (cancellation.isCancelled()) {
            fail(VaultError::cancelled);
        }
    } catch (...) {
        removeQuietly(folder);
        throw;
    }
    return videoName;
}

// Copies metadata only; no object file is opened. Moves in progress come from the items, completed
// ones from the library state.
PortableLibrarySnapshot VaultStore::snapshotNow() const
{
    requireMaster();
    PortableLibrarySnapshot snapshot;
    snapshot.version = 1;
    snapshot.scope = PortableLibrarySnapshot::Scope::privateSpace;
    for (const VaultItem& item : m_catalog) {
        QList<QUuid> subtitleIDs;
        QMap<QUuid, QString> subtitleNames;
        for (const VaultAttachment& a : item.subtitles) {
            subtitleIDs.append(a.id);
            subtitleNames.insert(a.id, a.name);
        }
        // An item without revisions is reported with zero counters.
        snapshot.media.append(PortableLibrarySnapshot::Media(
            item.id, item.name, item.added, item.duration, item.revisions.value_or(MediaRevisions(0, 0, 0)), subtitleIDs,
            PortableResumeState(item.position, item.duration, item.rate, item.lastPlayed), item.size, subtitleNames,
            item.contentFingerprint));
        if (item.transition) {
            snapshot.transitions.insert(item.id, PortableTransition(VaultTransition::rawValue(item.transition->direction),
                                                                    VaultTransition::rawValue(item.transition->phase)));
        }
    }
    for (const LibraryGroup& group : m_organization.groups) {
        snapshot.groups.append(PortableLibrarySnapshot::Group(group));
    }
    snapshot.assignments = m_organization.assignments;
    snapshot.tombstones = m_organization.tombstones;
    snapshot.organizationRevisions = m_organization.revisions;
    snapshot.groupTombstones = m_organization.groupTombstones;
    snapshot.completedTransitions = m_organization.completedTransitions;
    // Comes last because it has to see the whole snapshot, and a failure keeps it from being
    // returned.
    snapshot.validate();
    return snapshot;
}

QFuture<void> VaultStore::exportPlain(const QUuid& id, const QString& target, const VaultCancellation& cancellation)
{
    return perform([=, this] { exportPlainNow(id, target, cancellation); });
}

QFuture<QString> VaultStore::exportBundle(const QUuid& id, const QString& folder, const VaultCancellation& cancellation)
{
    return perform([=, this] { return exportBundleNow(id, folder, cancellation); });
}

QFuture<PortableLibrarySnapshot> VaultStore::snapshot()
{
    return perform([this] { return snapshotNow(); });
}

} // namespace quorvel
