#include "app/shell/QuitSequence.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace quorvel;

namespace {

QCoro::Task<void> pause(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Participants that record every call in order.
struct Recorder {
    QStringList calls;
    bool libraryAgrees = true;
    bool downloadsAgree = true;
    bool playerStops = true;
    bool hasPrivateSpace = true;

    QuitParticipants participants()
    {
        QuitParticipants p;
        p.libraryConfirmQuit = [this] { calls << "library?"; return libraryAgrees; };
        p.downloadsConfirmQuit = [this] { calls << "downloads?"; return downloadsAgree; };
        p.playerShutdown = [this]() -> QCoro::Task<bool> {
            calls << "player";
            co_await pause(20);
            co_return playerStops;
        };
        p.libraryCancelOperations = [this]() -> QCoro::Task<void> {
            calls << "library";
            co_await pause(5);
        };
        p.hasPrivateSpace = [this] { return hasPrivateSpace; };
        p.privateReleaseFileGrants = [this] { calls << "grants"; };
        p.privateLock = [this] { calls << "lock"; };
        p.privateAwaitLocking = [this]() -> QCoro::Task<void> {
            calls << "locking";
            co_await pause(5);
            calls << "locked";
        };
        p.downloadsShutdown = [this]() -> QCoro::Task<void> {
            calls << "downloads";
            co_await pause(5);
        };
        return p;
    }
};

} // namespace

TEST(QuitSequence, RefusalsCancelWithNothingStopped)
{
    {
        // An import runs and the user keeps it: the downloads are never asked.
        Recorder r;
        r.libraryAgrees = false;
        QuitSequence quit(r.participants());
        EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::cancel);
        EXPECT_EQ(r.calls, QStringList{"library?"});
        EXPECT_FALSE(quit.terminating());
    }
    {
        // Only a download runs: only its alert is shown, and refusing it cancels.
        Recorder r;
        r.downloadsAgree = false;
        QuitSequence quit(r.participants());
        EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::cancel);
        EXPECT_EQ(r.calls, (QStringList{"library?", "downloads?"}));
        EXPECT_FALSE(quit.terminating());
    }
}

TEST(QuitSequence, StopsEverythingInOrderThenAgrees)
{
    Recorder r;
    QuitSequence quit(r.participants());
    std::optional<bool> reply;
    QObject::connect(&quit, &QuitSequence::replied, [&](bool terminate) { reply = terminate; });
    EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::later);
    EXPECT_TRUE(quit.terminating());
    // A second quit while the sequence runs has no effect.
    EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::later);
    ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(*reply);
    EXPECT_FALSE(quit.terminating());
    EXPECT_EQ(r.calls, (QStringList{"library?", "downloads?", "player", "library", "grants", "lock", "locking",
                                    "locked", "downloads"}));
}

TEST(QuitSequence, WithoutPrivateSpaceNothingLocks)
{
    Recorder r;
    r.hasPrivateSpace = false;
    QuitSequence quit(r.participants());
    std::optional<bool> reply;
    QObject::connect(&quit, &QuitSequence::replied, [&](bool terminate) { reply = terminate; });
    quit.requestTermination();
    ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
    EXPECT_EQ(r.calls, (QStringList{"library?", "downloads?", "player", "library", "downloads"}));
}

TEST(QuitSequence, PlayerThatDoesNotStopKeepsTheApplicationRunning)
{
    Recorder r;
    r.playerStops = false;
    QuitSequence quit(r.participants());
    std::optional<bool> reply;
    QObject::connect(&quit, &QuitSequence::replied, [&](bool terminate) { reply = terminate; });
    quit.requestTermination();
    ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
    EXPECT_FALSE(*reply);
    EXPECT_FALSE(quit.terminating());
    EXPECT_EQ(r.calls, (QStringList{"library?", "downloads?", "player"}));

    // A new request starts over, confirmations included.
    r.calls.clear();
    r.playerStops = true;
    reply.reset();
    EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::later);
    ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(*reply);
    EXPECT_EQ(r.calls.first(), "library?");
}
