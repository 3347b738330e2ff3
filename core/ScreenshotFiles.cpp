/*
 * Names, encodes and saves screenshots. A title and a playback position become a base name, the
 * PNG data is passed through or converted to JPEG, and the bytes are stored under the first free
 * numbered name. Saving goes through a temporary file in the target directory, owned by an object
 * that deletes it on every exit except a successful move. Errors leave as exceptions: own codes
 * for image and naming trouble, system errors for file operations.
 */
#include "core/ScreenshotFiles.h"

#include "core/CharacterSets.h"
#include "platform/AtomicFile.h"
#include "platform/Cancellation.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

const char* ScreenshotFileError::what() const noexcept
{
    switch (code) {
    case fileReadCorruptFile:
        return "the screenshot is no readable image";
    case fileWriteUnknown:
        return "the screenshot could not be converted";
    case fileWriteFileExists:
        return "every screenshot file name is taken";
    }
    return "screenshot file error";
}

namespace ScreenshotFiles {

namespace {

constexpr qsizetype maximumTitleCharacters = 60;
// File names are limited to 255 bytes; the rest of the name (" - 00-00-00.000", " (9999)"
// and ".png") takes at most 26 of them.
constexpr qsizetype maximumTitleBytes = 255 - 26;
// 99:59:59, the last whole second for which the hour field keeps two digits. The byte budget for
// titles depends on that width.
constexpr double maximumPositionSeconds = 359999;

// Characters that would split a path or are awkward in a file name; each is replaced by "-", so
// "a/b" becomes "a-b".
bool isSeparator(char32_t scalar)
{
    return CharacterSets::isControl(scalar) || scalar == U'/' || scalar == U':' || scalar == U'\\';
}

// Dots go along with white space, so a title can't produce a hidden file through a leading dot.
bool isTrimmedFromName(char32_t scalar)
{
    return CharacterSets::isWhitespaceOrNewline(scalar) || scalar == U'.';
}

// The first `count` user-perceived characters of `text`, fewer when they would take more
// than `maximumBytes` in UTF-8.
QString leadingCharacters(const QString& text, qsizetype count, qsizetype maximumBytes)
{
    // Grapheme boundaries keep a letter with its combining marks, or a joined emoji, in one piece
    // when the name is cut.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype seen = 0; seen < count; ++seen) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) {
            break;
        }
        // Adds only the bytes of the newest character. With emoji of 25 bytes each, nine fit (225
        // of 229) and the tenth ends the loop, well before 60 characters.
        bytes += QStringView(text).mid(end, next - end).toUtf8().size();
        if (bytes > maximumBytes) {
            break;
        }
        // Moved only after the size check, so the result ends at the last character that fits.
        end = next;
    }
    return text.left(end);
}

// Removes a temporary file when it goes out of scope, unless it was moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString& directory)
    {
        // Created with 0666 so the umask decides, as for any file the user saves (mkstemp
        // would make every screenshot readable by its owner only).
        const QDir folder(directory);
        // A new random name is tried only when the current one is taken; any other failure would
        // repeat, so it ends the loop at once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path = folder.filePath(QStringLiteral(".quorvel-screenshot-%1")
                                                     .arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                          QLatin1Char('0')));
            // O_CREAT with O_EXCL makes the existence check and the creation one step, so two
            // writers can never share a file.
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_fd = fd;
                m_path = path;
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        throw std::system_error(errno, std::generic_category(), "create screenshot file");
    }
    // Also runs when writing, moving or cancelling throws, so no hidden file stays behind. Closing
    // comes first and does nothing if writeAll() already closed the file.
    ~TemporaryFile()
    {
        closeFile();
        if (!m_path.isEmpty()) {
            ::unlink(QFile::encodeName(m_path).constData());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void writeAll(const QByteArray& bytes)
    {
        if (const std::error_code error = quorvel::writeAll(m_fd, bytes.constData(), std::size_t(bytes.size()))) {
            throw std::system_error(error, "write screenshot file");
        }
        // Forces the data to disk before the file gets its final name; otherwise a crash could
        // leave an empty file under that name.
        if (::fsync(m_fd) != 0) {
            throw std::system_error(errno, std::generic_category(), "sync screenshot file");
        }
        // Some file systems report a failed write only on close, so the result counts here, while
        // the destructor ignores it.
        if (closeFile() != 0) {
            throw std::system_error(errno, std::generic_category(), "close screenshot file");
        }
    }

    const QString& path() const { return m_path; }
    // Call this only after the file has been moved: the empty path tells the destructor that there
    // is nothing left to delete.
    void release() { m_path.clear(); }

private:
    int closeFile()
    {
        int result = 0;
        if (m_fd >= 0) {
            result = ::close(m_fd);
            // Reset even when close() fails, because the descriptor may already be reused
            // elsewhere and must not be closed twice.
            m_fd = -1;
        }
        return result;
    }

    int m_fd = -1;
    QString m_path;
};

} // namespace

// The order matters: separators are replaced first, then the ends are trimmed, then the length is
// cut. The position follows as hours, minutes, seconds and milliseconds, so 3725.5 seconds gives "
// - 01-02-05.500".
QString baseName(const QString& title, double position)
{
    QString name;
    name.reserve(title.size());
    for (char32_t scalar : title.toUcs4()) {
        if (isSeparator(scalar)) {
            name.append(QLatin1Char('-'));
        } else {
            name.append(QString::fromUcs4(&scalar, 1));
        }
    }
    name = CharacterSets::trimmed(name, &isTrimmedFromName);
    if (!name.isEmpty()) {
        name = leadingCharacters(name, maximumTitleCharacters, maximumTitleBytes);
    }
    // Covers a title with nothing left after trimming as well as one whose first character alone
    // exceeds the byte limit.
    if (name.isEmpty()) {
        name = QStringLiteral("Quorvel");
    }

    // NaN, infinity and negative positions become 0, which keeps the conversion to an integer
    // below well defined.
    double seconds = std::isfinite(position) && position > 0 ? position : 0;
    seconds = std::min(seconds, maximumPositionSeconds);
    const long long milliseconds = static_cast<long long>(seconds * 1000);
    const QString stamp = QString::asprintf("%02lld-%02lld-%02lld.%03lld", milliseconds / 3600000,
                                            (milliseconds / 60000) % 60, (milliseconds / 1000) % 60,
                                            milliseconds % 1000);
    return name + QStringLiteral(" - ") + stamp;
}

QString fileExtension(ScreenshotOptions::Format format)
{
    return format == ScreenshotOptions::Format::jpeg ? QStringLiteral("jpg") : QStringLiteral("png");
}

QByteArray encode(const QByteArray& png, ScreenshotOptions::Format format, double quality)
{
    QImage image;
    // Decoding happens for PNG output too, purely as a check; the original bytes are then returned
    // unchanged rather than encoded again.
    if (png.isEmpty() || !image.loadFromData(png)) {
        throw ScreenshotFileError(ScreenshotFileError::fileReadCorruptFile);
    }
    if (format == ScreenshotOptions::Format::png) {
        return png;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // `quality` is a fraction: 0.85 becomes 85 on Qt's scale of 0 to 100.
    writer.setQuality(int(std::lround(quality * 100)));
    if (!writer.write(image) || jpeg.isEmpty()) {
        throw ScreenshotFileError(ScreenshotFileError::fileWriteUnknown);
    }
    return jpeg;
}

// Answers the full path of the saved file. `baseName` is used as given, so it should already be
// free of separators, as the function of the same name makes it.
QString write(const QByteArray& bytes, const QString& directory, const QString& baseName,
              ScreenshotOptions::Format format, const CancellationToken& cancellation)
{
    if (cancellation.isCancelled()) {
        throw CancelledError();
    }
    // The bytes go to a hidden file first and are then moved under a free name, so a
    // reader never sees a half-written screenshot and nothing existing is replaced.
    TemporaryFile temporary(directory);
    temporary.writeAll(bytes);
    const QDir folder(directory);
    const QString extension = fileExtension(format);
    // The plain name comes first, then " (1)", " (2)" and so on. Trying the move itself, instead
    // of looking for a free name beforehand, leaves no gap in which another program could take it.
    for (int n = 0; n <= maximumCollisionNumber; ++n) {
        if (cancellation.isCancelled()) {
            throw CancelledError();
        }
        const QString name = n == 0 ? baseName + QLatin1Char('.') + extension
                                    : baseName + QStringLiteral(" (%1).").arg(n) + extension;
        const QString target = folder.filePath(name);
        const std::error_code error = moveNoReplace(temporary.path(), target);
        if (!error) {
            temporary.release();
            return target;
        }
        // Only a taken name justifies the next number; a full disk or missing permission would
        // fail for each of them.
        if (error != std::errc::file_exists) {
            throw std::system_error(error, "move screenshot file");
        }
    }
    throw ScreenshotFileError(ScreenshotFileError::fileWriteFileExists);
}

} // namespace ScreenshotFiles

} // namespace quorvel
