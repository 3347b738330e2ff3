/*
 * Tests the route from a captured image to a file on disk: building a name from a title and
 * position, encoding the bytes, and writing them under a name nobody has taken. The helpers make a
 * small PNG in memory, seed a folder with files and read results back. Tests that touch the disk
 * each use a fresh temporary folder, so names taken in one cannot affect another. The umask test
 * also changes process-wide state for the length of one write.
 */
#include "core/ScreenshotFiles.h"

#include "platform/Cancellation.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>
#include <system_error>

using namespace quorvel;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The assertion returns from this helper alone, not from the calling test, which runs on with the
// failure recorded. The file is closed when the helper returns, so its content is on disk before
// the next check.
void touch(const QString& path, const QByteArray& content = "old")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as empty, so compare only with non-empty content; otherwise a
// missing file would pass.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns the thrown error into a value that tests can compare. If nothing is thrown, the failure is
// recorded and the returned code differs from the fileReadCorruptFile the callers expect.
ScreenshotFileError::Code encodeError(const QByteArray& bytes, ScreenshotOptions::Format format)
{
    try {
        ScreenshotFiles::encode(bytes, format, 0.9);
    } catch (const ScreenshotFileError& error) {
        return error.code;
    }
    ADD_FAILURE() << "no error";
    return ScreenshotFileError::fileWriteUnknown;
}

} // namespace

TEST(ScreenshotFiles, BaseNameFromTitle)
{
    const QString seventy = QStringLiteral("0123456789").repeated(7);
    // The 60th character is the space, and the expected name keeps it: the ends are not trimmed
    // again after the cut. The dot in the next string checks the same.
    const QString cutAtSpace = QString(59, QLatin1Char('a')) + QStringLiteral(" bcd");
    const QString cutAtDot = QString(59, QLatin1Char('a')) + QStringLiteral(".bcd");
    // 61 user-perceived characters, each an "e" with a combining accent (two code units).
    QString accented;
    for (int i = 0; i < 61; ++i) {
        accented += QStringLiteral("e\u0301");
    }
    // The expected names leave out the position suffix. Titles of only dots and spaces fall back
    // to the default name, while a leading newline becomes a dash instead of being trimmed. The
    // accented title keeps 120 code units, because the limit of 60 counts visible characters of
    // two units each.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Movie: Part 1/2"), QStringLiteral("Movie- Part 1-2")},
        {QString(), QStringLiteral("Quorvel")},
        {QStringLiteral(" . .. "), QStringLiteral("Quorvel")},
        {QStringLiteral("clip."), QStringLiteral("clip")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("a//b"), QStringLiteral("a--b")},
        {QStringLiteral("a\\b:c"), QStringLiteral("a-b-c")},
        {QStringLiteral("one\ntwo\tthree"), QStringLiteral("one-two-three")},
        {QStringLiteral("\nlead"), QStringLiteral("-lead")},
        {QStringLiteral("nul\u0000del\u007Fzw\u200B"), QStringLiteral("nul-del-zw-")},
        {QStringLiteral("zwj\u200Dsoft\u00ADhyphen"), QStringLiteral("zwj-soft-hyphen")},
        {seventy, seventy.left(60)},
        {cutAtSpace, cutAtSpace.left(60)},
        {cutAtDot, cutAtDot.left(60)},
        {accented, accented.left(120)},
        {QStringLiteral("日本語のタイトル"), QStringLiteral("日本語のタイトル")},
    };
    for (const auto& [title, name] : cases) {
        EXPECT_EQ(ScreenshotFiles::baseName(title, 0), name + QStringLiteral(" - 00-00-00.000"))
            << title.toStdString();
    }
}

TEST(ScreenshotFiles, LongCharactersStillFitAFileName)
{
    // Sixty characters of four UTF-8 bytes each would make a name of more than 255 bytes.
    const QString face = QString::fromUcs4(U"\U0001F600", 1);
    // The byte limit has to leave room for the longest suffix. 57 faces take 228 bytes, the
    // position 15 and " (9999).png" 11, which makes 254; a 58th face would give 258.
    const QString name = ScreenshotFiles::baseName(face.repeated(60), 3725.5);
    EXPECT_EQ(name, face.repeated(57) + QStringLiteral(" - 01-02-05.500"));
    EXPECT_LE((name + QStringLiteral(" (9999).png")).toUtf8().size(), 255);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_NO_THROW(ScreenshotFiles::write("x", folder.path(), name, ScreenshotOptions::Format::png, CancellationToken()));

    // One character too long for any file name.
    const QString heavy = QStringLiteral("a") + QString(200, QChar(0x0301));
    EXPECT_EQ(ScreenshotFiles::baseName(heavy, 0), QStringLiteral("Quorvel - 00-00-00.000"));
}

TEST(ScreenshotFiles, BaseNamePosition)
{
    // Negative and non-finite positions count as zero. Large ones stop at 359999 seconds, which is
    // 99 h 59 min 59 s, so the hours keep two digits. Fractions are cut, not rounded: 59.9999
    // stays at 59.999 and does not roll over to a full minute.
    const std::pair<double, const char*> cases[] = {
        {3725.5, "01-02-05.500"}, {-5, "00-00-00.000"},     {notANumber, "00-00-00.000"},   {inf, "00-00-00.000"},
        {-inf, "00-00-00.000"},   {400000, "99-59-59.000"}, {359999, "99-59-59.000"}, {59.9999, "00-00-59.999"},
        {0.0004, "00-00-00.000"}, {3599.999, "00-59-59.999"},
    };
    for (const auto& [position, stamp] : cases) {
        EXPECT_EQ(ScreenshotFiles::baseName(QStringLiteral("X"), position), QStringLiteral("X - ") + QLatin1String(stamp))
            << position;
    }
}

TEST(ScreenshotFiles, EncodesPngUnchangedAndJpegWithQuality)
{
    const QByteArray png = pngOf(64, 48);
    // Byte equality shows that a PNG is passed through and not encoded again.
    EXPECT_EQ(ScreenshotFiles::encode(png, ScreenshotOptions::Format::png, 0.9), png);

    const QByteArray high = ScreenshotFiles::encode(png, ScreenshotOptions::Format::jpeg, 1.0);
    const QByteArray low = ScreenshotFiles::encode(png, ScreenshotOptions::Format::jpeg, 0.1);
    // Every JPEG stream starts with these two bytes.
    ASSERT_TRUE(high.startsWith("\xFF\xD8"));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(low, "JPEG"));
    EXPECT_EQ(decoded.size(), QSize(64, 48));
    EXPECT_LT(low.size(), high.size());

    // PNG input is returned unchanged, yet it still has to be a readable image, so bad or empty
    // bytes fail for PNG just as they do for JPEG.
    for (auto format : ScreenshotOptions::allFormats()) {
        EXPECT_EQ(encodeError("not an image", format), ScreenshotFileError::fileReadCorruptFile);
        EXPECT_EQ(encodeError(QByteArray(), format), ScreenshotFileError::fileReadCorruptFile);
    }
}

TEST(ScreenshotFiles, WritesUnderTheFirstFreeNameAndNeverOverwrites)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    const CancellationToken token;

    touch(dir.filePath(QStringLiteral("X.png")));
    // X.png is taken, so the first write gets (1); the second then finds both names taken and gets
    // (2).
    EXPECT_EQ(ScreenshotFiles::write("one", folder.path(), QStringLiteral("X"), ScreenshotOptions::Format::png, token),
              dir.filePath(QStringLiteral("X (1).png")));
    EXPECT_EQ(ScreenshotFiles::write("two", folder.path(), QStringLiteral("X"), ScreenshotOptions::Format::png, token),
              dir.filePath(QStringLiteral("X (2).png")));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("X.png"))), "old");
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("X (1).png"))), "one");
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("X (2).png"))), "two");

    // The search for a free name includes the extension, so X.jpg is free although X.png exists.
    EXPECT_EQ(ScreenshotFiles::write("jpeg", folder.path(), QStringLiteral("X"), ScreenshotOptions::Format::jpeg, token),
              dir.filePath(QStringLiteral("X.jpg")));
    // Nothing but the screenshots themselves is left in the folder.
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden).size(), 4);
}

TEST(ScreenshotFiles, WrittenFilesFollowTheUmask)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The umask belongs to the whole process, so it is fixed for this one write and then put back.
    // With 022 a file created with mode 0666 ends up as 0644; one created for the owner alone
    // would show 0600 here.
    const mode_t previous = ::umask(022);
    const QString file = ScreenshotFiles::write("shot", folder.path(), QStringLiteral("X"),
                                                ScreenshotOptions::Format::png, CancellationToken());
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ScreenshotFiles, GivesUpAfterTenThousandTakenNames)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    touch(dir.filePath(QStringLiteral("B.png")));
    // Together with B.png this takes 9999 names and leaves "B (9999).png" as the last free one.
    for (int n = 1; n <= 9998; ++n) {
        touch(dir.filePath(QStringLiteral("B (%1).png").arg(n)));
    }
    const CancellationToken token;
    EXPECT_EQ(ScreenshotFiles::write("last", folder.path(), QStringLiteral("B"), ScreenshotOptions::Format::png, token),
              dir.filePath(QStringLiteral("B (9999).png")));
    // EXPECT_THROW would check only the type; the catch block is needed to check the code as well.
    try {
        ScreenshotFiles::write("more", folder.path(), QStringLiteral("B"), ScreenshotOptions::Format::png, token);
        ADD_FAILURE() << "wrote past (9999)";
    } catch (const ScreenshotFileError& error) {
        EXPECT_EQ(error.code, ScreenshotFileError::fileWriteFileExists);
    }
    // Still 10000 files: the refused write left nothing behind, hidden files included.
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden).size(), 10000);
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("B (9999).png"))), "last");
}

TEST(ScreenshotFiles, WriteErrorsAndCancellation)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const CancellationToken token;
    // A missing folder is an error and is not created on the way. A plain file standing where the
    // folder should be gives the same exception type.
    EXPECT_THROW(ScreenshotFiles::write("x", folder.filePath(QStringLiteral("missing")), QStringLiteral("X"),
                                        ScreenshotOptions::Format::png, token),
                 std::system_error);
    touch(folder.filePath(QStringLiteral("plain-file")));
    EXPECT_THROW(ScreenshotFiles::write("x", folder.filePath(QStringLiteral("plain-file")), QStringLiteral("X"),
                                        ScreenshotOptions::Format::png, token),
                 std::system_error);

    const CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(ScreenshotFiles::write("x", folder.path(), QStringLiteral("X"), ScreenshotOptions::Format::png, cancelled),
                 CancelledError);
    // Only the seeded file remains, so neither the failed writes nor the cancelled one left a
    // partial file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plain-file")});
}
