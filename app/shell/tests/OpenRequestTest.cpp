#include "app/shell/OpenRequestChannel.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

using namespace quorvel;

TEST(OpenRequestChannel, RequestsCarryLocalFilesOnly)
{
    const auto files = OpenRequestChannel::parseRequest(
        R"({"files":["file:///tmp/a%20b.mp4","https://example.org/v.mp4","file://host/share/x.mkv","","not a url","file:///tmp/c.mkv"]})");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2);
    EXPECT_EQ(files->at(0).toLocalFile(), "/tmp/a b.mp4");
    EXPECT_EQ(files->at(1).toLocalFile(), "/tmp/c.mkv");
    EXPECT_FALSE(OpenRequestChannel::parseRequest("[1,2]"));
    EXPECT_FALSE(OpenRequestChannel::parseRequest("{\"files\":\"/tmp/a.mp4\"}"));
    EXPECT_FALSE(OpenRequestChannel::parseRequest("garbage"));
    const QList<QUrl> round = {QUrl::fromLocalFile("/tmp/été #1.mp4")};
    EXPECT_EQ(OpenRequestChannel::parseRequest(OpenRequestChannel::encodeRequest(round)), round);
}

TEST(OpenRequestChannel, SecondLaunchHandsItsFilesToTheRunningInstance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quorvel.open");
    OpenRequestChannel primary;
    ASSERT_TRUE(primary.listen(path));
    QList<QList<QUrl>> opened;
    int reopened = 0;
    QObject::connect(&primary, &OpenRequestChannel::openRequested, [&](const QList<QUrl>& f) { opened << f; });
    QObject::connect(&primary, &OpenRequestChannel::reopenRequested, [&] { ++reopened; });

    // The second launch blocks while it waits for the answer: run it beside the event loop.
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/one.mp4"), QUrl::fromLocalFile("/tmp/two.mp3")};
    auto sent = QtConcurrent::run([&] { return OpenRequestChannel::sendToRunningInstance(path, files); });
    ASSERT_TRUE(test::waitUntil([&] { return sent.isFinished(); }));
    EXPECT_TRUE(sent.result());
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened.first(), files);

    auto empty = QtConcurrent::run([&] { return OpenRequestChannel::sendToRunningInstance(path, {}); });
    ASSERT_TRUE(test::waitUntil([&] { return empty.isFinished() && reopened == 1; }));
    EXPECT_TRUE(empty.result());
    EXPECT_EQ(opened.size(), 1);

    // A second instance cannot take over a channel that answers.
    OpenRequestChannel other;
    EXPECT_FALSE(other.listen(path));
}

TEST(OpenRequestChannel, StaleSocketIsTakenOverAndNobodyAnswersWithoutAListener)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quorvel.open");
    EXPECT_FALSE(OpenRequestChannel::sendToRunningInstance(path, {}, 300));
    {
        OpenRequestChannel first;
        ASSERT_TRUE(first.listen(path));
    }
    OpenRequestChannel next;
    EXPECT_TRUE(next.listen(path));
}
