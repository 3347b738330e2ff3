/*
 * Tests saving a screenshot into a bookmarked folder from start to finish, including folder
 * failures, bookmark renewal, cancellation and the later discarding of a file. The fixture creates
 * a real folder, builds options that carry its bookmark, and waits for each asynchronous save so
 * that tests can compare plain results. Folder and write problems come back inside the result,
 * whereas cancellation arrives as an exception. Several tests also check that no security scope on
 * the folder stays active afterwards.
 */
#include "core/ScreenshotWriter.h"

#include "platform/Bookmark.h"
#include "platform/Cancellation.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

using Failure = ScreenshotWriter::Failure;
using Result = ScreenshotWriter::Result;

// A test compares a written file with a second call of this function, so the image has to be the
// same each time.
QByteArray png()
{
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("taken");
}

// Hidden files are listed too, so that a leftover temporary file with a dot name would be noticed.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The writer is declared last and therefore destroyed first, before root deletes the directory it
// worked in.
class ScreenshotWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // A subfolder, not the temporary root itself, so that tests can rename or remove it and
        // place files just outside it.
        folder = root.filePath(QStringLiteral("Shots"));
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    ScreenshotOptions fileOptions(ScreenshotOptions::Format format = ScreenshotOptions::Format::png) const
    {
        ScreenshotOptions options;
        options.savesFile = true;
        options.format = format;
        // The bookmark describes the folder as it is now, so tests that remove or replace the
        // folder must build their options beforehand.
        options.directoryBookmark = *Bookmark::create(folder);
        return options;
    }

    // Blocks until the save is finished. result() rethrows an exception held by the future, which
    // is what lets EXPECT_THROW see a cancellation. The fixed title and position give the base
    // name "B - 00-00-00.000".
    Result save(const ScreenshotOptions& options, const QByteArray& bytes = png(),
                const CancellationToken& token = CancellationToken())
    {
        return writer.save(bytes, options, QStringLiteral("B"), 0, token).result();
    }

    // The bookmark of `folder`, made stale by moving the folder away and making a new one.
    QByteArray staleBookmark()
    {
        // The bookmark has to be taken before the rename. Afterwards the same path leads to a
        // different directory, which is what makes it stale.
        const QByteArray bookmark = *Bookmark::create(folder);
        EXPECT_TRUE(QDir().rename(folder, folder + QStringLiteral("-old")));
        EXPECT_TRUE(QDir().mkpath(folder));
        return bookmark;
    }

    QTemporaryDir root;
    QString folder;
    ScreenshotWriter writer;
};

} // namespace

TEST(ScreenshotWriterResult, ErrorKeys)
{
    struct Case {
        std::optional<Failure> failure;
        bool copyRequested;
        bool copied;
        std::optional<QString> key;
    };
    // Without a failure, only a copy that was requested and did not succeed is an error. With a
    // failure, a successful copy selects the "copied" message even if no copy was requested. If
    // nothing was copied, the request decides between the message for both outputs and the one for
    // the folder or file alone.
    const Case cases[] = {
        {std::nullopt, true, false, QStringLiteral("screenshot_copy_error")},
        {std::nullopt, true, true, std::nullopt},
        {std::nullopt, false, false, std::nullopt},
        {Failure::directory, true, false, QStringLiteral("screenshot_outputs_error")},
        {Failure::directory, true, true, QStringLiteral("screenshot_directory_copied_error")},
        {Failure::directory, false, true, QStringLiteral("screenshot_directory_copied_error")},
        {Failure::directory, false, false, QStringLiteral("screenshot_directory_error")},
        {Failure::write, true, false, QStringLiteral("screenshot_outputs_error")},
        {Failure::write, true, true, QStringLiteral("screenshot_save_copied_error")},
        {Failure::write, false, false, QStringLiteral("screenshot_save_error")},
    };
    for (const Case& c : cases) {
        // The second field is the failure under test; the file and the renewed bookmark stay
        // empty.
        const Result result{std::nullopt, c.failure, std::nullopt};
        EXPECT_EQ(result.errorKey(c.copyRequested, c.copied), c.key)
            << (c.failure ? int(*c.failure) : -1) << c.copyRequested << c.copied;
    }
}

TEST_F(ScreenshotWriterTest, WritesIntoTheBookmarkedFolderUnderAFreeName)
{
    // The plain name and (1) are taken, so the save must arrive at (2).
    touch(QDir(folder).filePath(QStringLiteral("B - 00-00-00.000.png")));
    touch(QDir(folder).filePath(QStringLiteral("B - 00-00-00.000 (1).png")));
    const Result result = save(fileOptions());
    EXPECT_EQ(result, (Result{QDir(folder).filePath(QStringLiteral("B - 00-00-00.000 (2).png")), std::nullopt, std::nullopt}));
    QFile written(*result.file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png());
    EXPECT_EQ(SecurityScope::activeCount(folder), 0);

    ScreenshotOptions jpeg = fileOptions(ScreenshotOptions::Format::jpeg);
    jpeg.jpegQuality = 0.5;
    const Result jpegResult = save(jpeg);
    ASSERT_TRUE(jpegResult.file);
    EXPECT_TRUE(jpegResult.file->endsWith(QStringLiteral("B - 00-00-00.000.jpg")));
    // Decoding explicitly as JPEG checks the content, not just the extension.
    EXPECT_EQ(QImage(*jpegResult.file, "JPEG").size(), QSize(32, 18));
}

TEST_F(ScreenshotWriterTest, NothingAskedAndUnusableFolders)
{
    // With no file asked for, the bookmark is not judged at all: even an unusable one gives an
    // empty result without a failure.
    ScreenshotOptions copyOnly;
    copyOnly.directoryBookmark = QByteArray("not a bookmark");
    EXPECT_EQ(save(copyOnly), Result());

    ScreenshotOptions noBookmark = fileOptions();
    noBookmark.directoryBookmark.reset();
    EXPECT_EQ(save(noBookmark), (Result{std::nullopt, Failure::directory, std::nullopt}));

    ScreenshotOptions garbage = fileOptions();
    garbage.directoryBookmark = QByteArray("not a bookmark");
    EXPECT_EQ(save(garbage), (Result{std::nullopt, Failure::directory, std::nullopt}));

    // The folder gone, then a file in its place: a stale bookmark is never renewed then.
    const ScreenshotOptions options = fileOptions();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(save(options), (Result{std::nullopt, Failure::directory, std::nullopt}));
    touch(folder);
    EXPECT_EQ(save(options), (Result{std::nullopt, Failure::directory, std::nullopt}));
    EXPECT_EQ(SecurityScope::activeCount(folder), 0);
}

TEST_F(ScreenshotWriterTest, RenewsAStaleBookmark)
{
    ScreenshotOptions options = fileOptions();
    options.directoryBookmark = staleBookmark();
    // A stale bookmark does not stop the save: the file goes into the folder now at that path, and
    // a fresh bookmark comes back in the result.
    const Result result = save(options);
    ASSERT_TRUE(result.file);
    EXPECT_EQ(QFileInfo(*result.file).path(), folder);
    EXPECT_FALSE(result.failure);
    ASSERT_TRUE(result.renewedBookmark);
    const std::optional<Bookmark::Resolved> renewed = Bookmark::resolve(*result.renewedBookmark);
    ASSERT_TRUE(renewed);
    EXPECT_FALSE(renewed->stale);
    EXPECT_EQ(renewed->path, folder);

    // A failed encoding still hands back the renewed bookmark.
    const Result broken = save(options, QByteArray("no image"));
    EXPECT_EQ(broken.failure, Failure::write);
    EXPECT_FALSE(broken.file);
    EXPECT_TRUE(broken.renewedBookmark);
    // The one file is from the first save; the broken one added nothing.
    EXPECT_EQ(filesIn(folder).size(), 1);
}

TEST_F(ScreenshotWriterTest, CancelledRequestsLeaveNoFile)
{
    const CancellationToken early;
    early.cancel();
    EXPECT_THROW(save(fileOptions(), png(), early), CancelledError);
    ScreenshotOptions copyOnly;
    // Cancellation also wins when there is no file to write.
    EXPECT_THROW(save(copyOnly, png(), early), CancelledError);

    const CancellationToken during;
    // Cancels after the file has been written, so the save has to remove it again. The lambda
    // holds a copy of the token, and cancelling the copy also cancels the token passed to save.
    writer.setAfterWriteHookForTesting([during] { during.cancel(); });
    EXPECT_THROW(save(fileOptions(), png(), during), CancelledError);
    EXPECT_TRUE(filesIn(folder).isEmpty());
    EXPECT_EQ(SecurityScope::activeCount(folder), 0);
}

TEST_F(ScreenshotWriterTest, AwaitedFromTheMainThread)
{
    const ScreenshotOptions options = fileOptions();
    const CancellationToken cancelled;
    cancelled.cancel();
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that outlives the wait below.
    auto task = [&]() -> QCoro::Task<std::pair<Result, bool>> {
        const Result saved = co_await writer.save(png(), options, QStringLiteral("Main"), 61.25, CancellationToken());
        bool threw = false;
        // The exception comes out at co_await, so it is caught inside the coroutine and handed out
        // as a flag.
        try {
            co_await writer.save(png(), options, QStringLiteral("Main"), 1, cancelled);
        } catch (const CancelledError&) {
            threw = true;
        }
        co_return std::pair{saved, threw};
    };
    // waitFor runs an event loop until the task ends, so the main thread can still resume the
    // coroutine. The position 61.25 becomes 00-01-01.250.
    const auto [saved, threw] = QCoro::waitFor(task());
    EXPECT_EQ(saved.file, QDir(folder).filePath(QStringLiteral("Main - 00-01-01.250.png")));
    EXPECT_TRUE(threw);
}

TEST_F(ScreenshotWriterTest, DiscardRemovesOnlyFilesDirectlyInTheFolder)
{
    const QByteArray bookmark = *Bookmark::create(folder);
    const QString inside = QDir(folder).filePath(QStringLiteral("shot.png"));
    const QString sub = QDir(folder).filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString nested = QDir(sub).filePath(QStringLiteral("shot.png"));
    const QString outside = root.filePath(QStringLiteral("shot.png"));
    // Three files with the same name in different places, so only the location can decide which
    // one may go.
    for (const QString& path : {inside, nested, outside}) {
        touch(path);
    }

    // None of these five calls may delete anything: no bookmark, a file one level too deep, a file
    // outside, a path that starts with the folder but climbs out of it, and an unreadable
    // bookmark.
    writer.discard(inside, std::nullopt).waitForFinished();
    writer.discard(nested, bookmark).waitForFinished();
    writer.discard(outside, bookmark).waitForFinished();
    writer.discard(folder + QStringLiteral("/sub/../../shot.png"), bookmark).waitForFinished();
    writer.discard(inside, QByteArray("not a bookmark")).waitForFinished();
    for (const QString& path : {inside, nested, outside}) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }

    // This path also contains "..", but it leads back to a file directly in the folder, so it is
    // removed. What counts is where the path ends up, not how it is spelled.
    writer.discard(folder + QStringLiteral("/sub/../shot.png"), bookmark).waitForFinished();
    EXPECT_FALSE(QFile::exists(inside));
    EXPECT_EQ(SecurityScope::activeCount(folder), 0);
}
