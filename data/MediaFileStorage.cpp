/*
 * Copies media into managed folders, resolves and deletes those copies, and sweeps up what
 * interrupted imports and exports left behind. copy has copyContents fill a partial file in the
 * scratch folder and then moves it to its final name; url checks each relative path before copy or
 * remove touches the disk. The object holds just the root folder and the capacity function, so the
 * real state is the file system. cleanTemporaryFiles must not run while a copy is under way, since
 * it deletes the scratch folder that copy is writing to.
 */
#include "data/MediaFileStorage.h"

#include "platform/AtomicFile.h"
#include "platform/Bookmark.h"
#include "platform/PersistedJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

constexpr size_t chunkSize = 1024 * 1024;

[[noreturn]] void throwErrno(int error, const QString& what)
{
    throw std::system_error(error, std::generic_category(), what.toStdString());
}

// lstat looks at the entry itself rather than at a link's target. A missing path counts as no
// link, which lets url accept files that do not exist yet.
bool isSymbolicLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A dangling link counts as existing, unlike with QFile::exists, so it still blocks a copy's
// target folder.
bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The path with every symbolic link of its existing part resolved; the missing rest is kept.
QString resolvingSymlinks(const QString& path)
{
    // canonicalFilePath is empty for a missing path, so trailing pieces are cut off until an
    // existing part is found. With "/a/b/c" where only "/a" exists and links to "/r", rest becomes
    // c, b; read backwards it gives "/r/b/c".
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    while (!existing.isEmpty() && existing != QLatin1String("/")) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            QString result = canonical;
            for (auto it = rest.crbegin(); it != rest.crend(); ++it) {
                result += QLatin1Char('/') + *it;
            }
            return result;
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        rest.append(existing.mid(slash + 1));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return QDir::cleanPath(path);
}

// Used both to name export work and to find leftovers, so the two cannot drift apart.
const QString exportPrefix = QStringLiteral(".export-");
const QString probePrefix = QStringLiteral(".probe-");
const QString probeSuffix = QStringLiteral(".json");

// A UUID in the upper-case form the program writes (`PersistedJson::uuidString`), nothing else.
bool isWrittenUuid(const QString& text)
{
    // Writing the parsed UUID out again and comparing refuses any other spelling the parser may
    // accept, such as lower case.
    const std::optional<QUuid> id = PersistedJson::parseUuid(text);
    return id && PersistedJson::uuidString(*id) == text;
}

bool isNamed(const QString& name, const QString& prefix, const QString& suffix)
{
    // The length test comes first: it keeps prefix and suffix from overlapping and the length
    // given to sliced from going negative.
    return name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix) && name.endsWith(suffix)
        && isWrittenUuid(name.sliced(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// File type of an entry relative to an open folder. A link is reported as a link, and a failed
// lookup gives nullopt, which equals no type, so callers comparing with S_IFREG or S_IFDIR pass
// over it.
std::optional<mode_t> typeAt(int dir, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return st.st_mode & S_IFMT;
}

// Owns one descriptor. Do not copy it: both copies would close the same number, which may by then
// belong to another file.
struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    void close()
    {
        if (fd >= 0) {
            ::close(fd); // errors of closing are of no use here
            fd = -1;
        }
    }
};

} // namespace

const char* MediaFileStorage::FileError::what() const noexcept
{
    switch (m_kind) {
    case Kind::invalidPath: return "invalidPath";
    case Kind::insufficientSpace: return "insufficientSpace";
    case Kind::notAFile: return "notAFile";
    }
    return "FileError";
}

MediaFileStorage::MediaFileStorage(const QString& documents, CapacityFunction availableCapacity)
    : m_documents(documents), m_availableCapacity(std::move(availableCapacity))
{
}

std::optional<qint64> MediaFileStorage::volumeAvailableCapacity(const QString& folder)
{
    struct statvfs st;
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) {
        throwErrno(errno, QStringLiteral("statvfs %1").arg(folder));
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
    // widened before multiplying so that large volumes do not overflow a 32-bit product.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

QString MediaFileStorage::url(const QString& relativePath) const
{
    const QStringList pieces = relativePath.split(QLatin1Char('/'));
    // Exactly three pieces are allowed, so "Media/<UUID>/a.mp4" passes while a deeper path, a
    // leading slash or a name of ".." does not.
    if (pieces.size() != 3 || pieces[0] != mediaFolderName || !PersistedJson::parseUuid(pieces[1])
        || pieces[2].isEmpty() || pieces[2] == QLatin1String(".") || pieces[2] == QLatin1String("..")) {
        throw FileError(FileError::Kind::invalidPath);
    }
    // Links above and at the root are resolved, so the root itself may be a link; from "Media"
    // downwards each level is checked and a link is refused.
    const QString base = resolvingSymlinks(m_documents);
    QString candidate = base;
    for (const QString& piece : pieces) {
        candidate += QLatin1Char('/') + piece;
        if (isSymbolicLink(candidate)) {
            throw FileError(FileError::Kind::invalidPath);
        }
    }
    // The closing slash matters: without it a sibling such as "MediaOld" would also match the
    // prefix.
    const QString media = base + QLatin1Char('/') + mediaFolderName + QLatin1Char('/');
    if (!resolvingSymlinks(candidate).startsWith(media)) {
        throw FileError(FileError::Kind::invalidPath);
    }
    return candidate;
}

void MediaFileStorage::remove(const QString& relativePath) const
{
    const QString file = url(relativePath);
    // A missing file is no error, and the folder is still looked at, so a removal cut short
    // between the two steps can be repeated.
    if (exists(file) && ::unlink(QFile::encodeName(file).constData()) != 0) {
        throwErrno(errno, QStringLiteral("remove %1").arg(file));
    }
    const QString folder = QFileInfo(file).path();
    QDir dir(folder);
    if (!dir.exists()) {
        return;
    }
    // Hidden and system entries count too, so the folder goes only when nothing at all is left in
    // it.
    if (dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()
        && ::rmdir(QFile::encodeName(folder).constData()) != 0) {
        throwErrno(errno, QStringLiteral("remove %1").arg(folder));
    }
}

void MediaFileStorage::cleanTemporaryFiles(const QSet<QString>& keeping) const
{
    const std::filesystem::path scratch = QFile::encodeName(m_documents + QLatin1Char('/') + scratchFolderName).toStdString();
    std::filesystem::remove_all(scratch); // throws filesystem_error, a std::system_error
    std::filesystem::create_directories(scratch);

    // Kept entries are matched by the folder name as spelled in the path, so its letter case must
    // equal the one on disk.
    QSet<QString> keptFolders;
    for (const QString& path : keeping) {
        try {
            url(path);
            keptFolders.insert(path.split(QLatin1Char('/'))[1]);
        } catch (const FileError&) {
            // a path of another form keeps nothing
        }
    }
    const QString media = m_documents + QLatin1Char('/') + mediaFolderName;
    const QStringList entries =
        QDir(media).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        // Entries whose name is no UUID are left alone, export work among them;
        // removeExportLeftovers deals with that.
        if (!PersistedJson::parseUuid(name) || keptFolders.contains(name)) {
            continue;
        }
        std::filesystem::remove_all(QFile::encodeName(media + QLatin1Char('/') + name).toStdString());
    }
}

QString MediaFileStorage::newExportWorkPath(const QString& mediaFolder)
{
    return QDir(mediaFolder).filePath(exportPrefix + PersistedJson::uuidString(QUuid::createUuid()));
}

void MediaFileStorage::removeExportLeftovers(const QString& mediaFolder)
{
    const QStringList names =
        QDir(mediaFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Type checks and deletions go through this descriptor, so they stay in the folder opened here
    // even if its path later leads elsewhere. A folder that cannot be opened ends the sweep
    // quietly.
    Fd media{::open(QFile::encodeName(mediaFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (media.fd < 0) {
        return;
    }
    for (const QString& name : names) {
        if (!isNamed(name, exportPrefix, QString())) {
            continue;
        }
        const QByteArray entry = QFile::encodeName(name);
        const std::optional<mode_t> type = typeAt(media.fd, entry);
        if (type == S_IFREG) {
            ::unlinkat(media.fd, entry.constData(), 0); // a video's copy
            continue;
        }
        // Links, sockets and entries that vanished in the meantime are skipped.
        if (type != S_IFDIR) {
            continue;
        }
        // An audio export's folder: its output and the probe's answer, files both. A folder
        // holding anything else is not ours and stays whole.
        Fd work{::openat(media.fd, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (work.fd < 0) {
            continue;
        }
        const QStringList inside = QDir(mediaFolder + QLatin1Char('/') + name)
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // all_of is true for an empty list, so a work folder left before anything was written into
        // it is removed as well.
        const bool ours = std::all_of(inside.cbegin(), inside.cend(), [&](const QString& inner) {
            return (inner == QLatin1String("media.m4a") || isNamed(inner, probePrefix, probeSuffix))
                && typeAt(work.fd, QFile::encodeName(inner)) == S_IFREG;
        });
        if (!ours) {
            continue;
        }
        // Failures are ignored on purpose: removing the folder fails while anything remains in it,
        // so an entry that appeared after the listing keeps it in place.
        for (const QString& inner : inside) {
            ::unlinkat(work.fd, QFile::encodeName(inner).constData(), 0);
        }
        ::unlinkat(media.fd, entry.constData(), AT_REMOVEDIR);
    }
}

QString MediaFileStorage::copy(const QString& source, const QUuid& id, const ProgressFunction& progress,
                               const CancellationToken& cancellation) const
{
    cancellation.throwIfCancelled();
    const QString idText = PersistedJson::uuidString(id);
    const QString scratch = m_documents + QLatin1Char('/') + scratchFolderName + QLatin1Char('/') + idText;
    const QString relative = mediaFolderName + QLatin1Char('/') + idText + QLatin1Char('/') + QFileInfo(source).fileName();
    // url runs before anything is created, so an unusable source name or a link in the managed
    // path stops the copy without leaving traces.
    const QString target = url(relative);
    const QString targetFolder = QFileInfo(target).path();
    if (exists(targetFolder)) {
        throwErrno(EEXIST, targetFolder);
    }
    if (!QDir().mkpath(scratch)) {
        throwErrno(errno ? errno : EIO, QStringLiteral("create %1").arg(scratch));
    }
    const QString partial = scratch + QStringLiteral("/partial");
    const bool granted = SecurityScope::startAccessing(source);
    // Runs on success and on exceptions alike. Access is stopped only if it was granted, keeping
    // the calls paired, and the error_code form of remove_all keeps file system errors from being
    // thrown out of a destructor.
    struct Cleanup {
        QString source, scratch;
        bool granted;
        ~Cleanup()
        {
            if (granted) {
                SecurityScope::stopAccessing(source);
            }
            std::error_code ignored;
            std::filesystem::remove_all(QFile::encodeName(scratch).toStdString(), ignored);
        }
    } cleanup{source, scratch, granted};

    copyContents(source, partial, progress, cancellation);

    // Last point at which a cancel takes effect; once the move has succeeded the copy counts as
    // done.
    cancellation.throwIfCancelled();
    if (!QDir().mkpath(targetFolder)) {
        throwErrno(errno ? errno : EIO, QStringLiteral("create %1").arg(targetFolder));
    }
    // On failure the target folder made just above is removed too; otherwise a retry with the same
    // id would end in EEXIST.
    if (const std::error_code error = moveNoReplace(partial, target)) {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(targetFolder).toStdString(), ignored);
        throw std::system_error(error, "move " + target.toStdString());
    }
    return relative;
}

void MediaFileStorage::copyContents(const QString& source, const QString& partial, const ProgressFunction& progress,
                                    const CancellationToken& cancellation) const
{
    cancellation.throwIfCancelled();
    const QByteArray sourcePath = QFile::encodeName(source);
    struct stat st;
    // A symbolic link is no regular file: only the file itself is copied.
    if (::lstat(sourcePath.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw FileError(FileError::Kind::notAFile);
    }
    const qint64 size = qint64(st.st_size);
    const std::optional<qint64> available = m_availableCapacity ? m_availableCapacity(m_documents) : std::nullopt;
    // An unknown capacity skips the check and lets a full disk show up as a write error. Space
    // exactly equal to the size is enough.
    if (available && *available < size) {
        throw FileError(FileError::Kind::insufficientSpace);
    }
    Fd out{::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
        throwErrno(errno, QStringLiteral("create %1").arg(partial));
    }
    // O_NOFOLLOW covers the time since lstat: if a link has taken the file's place, the open fails
    // instead of following it.
    Fd in{::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0) {
        throwErrno(errno, QStringLiteral("open %1").arg(source));
    }
    cancellation.throwIfCancelled();
    qint64 copied = 0;
    for (;;) {
        std::vector<char> chunk(chunkSize);
        size_t filled = 0;
        // read may return less than asked, so the chunk is filled up before writing; progress and
        // cancellation then advance in steps of 1 MiB.
        while (filled < chunkSize) {
            const ssize_t n = ::read(in.fd, chunk.data() + filled, chunkSize - filled);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno(errno, QStringLiteral("read %1").arg(source));
            }
            if (n == 0) {
                break;
            }
            filled += size_t(n);
        }
        if (filled == 0) {
            // The data is forced to disk before copy moves the file, so that after a power loss
            // the final name does not stand for unwritten content. An empty source arrives here at
            // once, with no progress call.
            if (::fsync(out.fd) != 0) {
                throwErrno(errno, QStringLiteral("sync %1").arg(partial));
            }
            return;
        }
        // write may take only part of the data, so it continues from where the last call stopped.
        for (size_t written = 0; written < filled;) {
            const ssize_t n = ::write(out.fd, chunk.data() + written, filled - written);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno(errno, QStringLiteral("write %1").arg(partial));
            }
            written += size_t(n);
        }
        copied += qint64(filled);
        if (progress) {
            // A 2.5 MiB file reports 0.4, 0.8 and 1.0. The cap holds the value at 1.0 if the
            // source grows while being copied, and a size of 0 avoids the division.
            progress(size > 0 ? std::min(double(copied) / double(size), 1.0) : 0.0);
        }
        cancellation.throwIfCancelled();
    }
}

} // namespace quorvel
