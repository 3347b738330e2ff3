/*
 * Checks that a quit request first asks for confirmations, then shuts the parts down in a fixed
 * order, and finally answers through a signal. A fake set of participants appends a name to one
 * shared list at each call, so comparing that list with an expected one verifies both which calls
 * were made and their order. The asynchronous steps really suspend on short timers, so a request
 * returns before the shutdown is over, and the tests wait for the signal before they read the
 * result. Refusals, a missing private space, a player that does not stop and steps that throw are
 * covered too.
 */
#include "app/shell/QuitSequence.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace quorvel;

namespace {

// The timer is a local of the coroutine, so it lives in the coroutine frame and survives the
// suspension. It is started before the await, because awaiting an inactive timer would not wait at
// all.
QCoro::Task<void> pause(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Participants that record every call in order.
struct Recorder {
    // The participants capture a pointer to this object and read the flags when called. A test can
    // therefore change a flag between two requests on the same sequence, but the recorder must
    // outlive the sequence, which is why each test declares it first.
    QStringList calls;
    bool libraryAgrees = true;
    bool downloadsAgree = true;
    bool playerStops = true;
    bool hasPrivateSpace = true;
    // The step that fails with an exception after it started ("player", "library", "locking",
    // "downloads", "saves"); empty for none.
    QString throwsIn;

    // The name is taken by value so that the coroutine owns a copy that is still valid after the
    // pause. It is recorded before the pause, so a step that throws still appears in the list, and
    // the exception arrives through the awaited task after a real suspension.
    QCoro::Task<void> step(QString name, int ms)
    {
        calls << name;
        co_await pause(ms);
        if (throwsIn == name) {
            throw std::runtime_error("step failed");
        }
    }

    QuitParticipants participants()
    {
        QuitParticipants p;
        p.libraryConfirmQuit = [this] { calls << "library?"; return libraryAgrees; };
        p.downloadsConfirmQuit = [this] { calls << "downloads?"; return downloadsAgree; };
        // The captured pointer belongs to the lambda object, not to the coroutine frame, so the
        // lambda has to stay alive until its task finishes.
        p.playerShutdown = [this]() -> QCoro::Task<bool> {
            co_await step("player", 20);
            co_return playerStops;
        };
        p.libraryCancelOperations = [this] { return step("library", 5); };
        p.hasPrivateSpace = [this] { return hasPrivateSpace; };
        p.privateReleaseFileGrants = [this] { calls << "grants"; };
        p.privateLock = [this] { calls << "lock"; };
        p.privateAwaitLocking = [this]() -> QCoro::Task<void> {
            // An exception from the step skips the second entry. With throwsIn set to "locking"
            // the list gets "locking" but not "locked"; "saves" and "saved" work the same way.
            co_await step("locking", 5);
            calls << "locked";
        };
        p.downloadsShutdown = [this] { return step("downloads", 5); };
        p.savesWritten = [this]() -> QCoro::Task<void> {
            co_await step("saves", 5);
            calls << "saved";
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
    // Empty means no answer has arrived yet, which a plain bool could not tell apart from an
    // answer of false.
    std::optional<bool> reply;
    QObject::connect(&quit, &QuitSequence::replied, [&](bool terminate) {
        reply = terminate;
        // Recording the signal in the same list proves that it comes after "saved".
        r.calls << "replied";
    });
    EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::later);
    EXPECT_TRUE(quit.terminating());
    // A second quit while the sequence runs has no effect.
    EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::later);
    // This must be an assertion that ends the test, since the next line dereferences the optional.
    ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(*reply);
    EXPECT_FALSE(quit.terminating());
    // The application ends only once the stores' queued saves are on disk.
    EXPECT_EQ(r.calls, (QStringList{"library?", "downloads?", "player", "library", "grants", "lock", "locking",
                                    "locked", "downloads", "saves", "saved", "replied"}));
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
    // The full order without "grants", "lock", "locking" and "locked"; the remaining steps keep
    // their places.
    EXPECT_EQ(r.calls, (QStringList{"library?", "downloads?", "player", "library", "downloads", "saves", "saved"}));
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

// A step that fails never leaves quitting stuck: a failed player keeps the application running
// like one that did not stop; after the player, the other parts still stop and the quit happens.
TEST(QuitSequence, AFailingStepNeverLeavesQuittingStuck)
{
    // Each row names the failing step, the expected answer and the exact calls. The library and
    // downloads steps record no second entry, so their rows equal the full order; locking lacks
    // "locked" and saves lacks "saved".
    const struct {
        const char* step;
        bool terminates;
        QStringList calls;
    } cases[] = {
        {"player", false, {"library?", "downloads?", "player"}},
        {"library", true, {"library?", "downloads?", "player", "library", "grants", "lock", "locking", "locked",
                           "downloads", "saves", "saved"}},
        {"locking", true, {"library?", "downloads?", "player", "library", "grants", "lock", "locking", "downloads",
                           "saves", "saved"}},
        {"downloads", true, {"library?", "downloads?", "player", "library", "grants", "lock", "locking", "locked",
                             "downloads", "saves", "saved"}},
        {"saves", true, {"library?", "downloads?", "player", "library", "grants", "lock", "locking", "locked",
                         "downloads", "saves"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Recorder r;
        r.throwsIn = QString::fromLatin1(c.step);
        QuitSequence quit(r.participants());
        std::optional<bool> reply;
        QObject::connect(&quit, &QuitSequence::replied, [&](bool terminate) { reply = terminate; });
        // The step throws only after its pause, so the failure shows up in the later signal and
        // not in this return value.
        EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::later);
        ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
        EXPECT_EQ(*reply, c.terminates);
        EXPECT_FALSE(quit.terminating());
        EXPECT_EQ(r.calls, c.calls);

        // The next request runs the sequence again.
        r.calls.clear();
        // With the failure switched off, the same sequence object has to complete, which shows
        // that the earlier exception left no state behind that blocks a retry.
        r.throwsIn.clear();
        reply.reset();
        EXPECT_EQ(quit.requestTermination(), QuitSequence::Reply::later);
        ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
        EXPECT_TRUE(*reply);
        EXPECT_EQ(r.calls.first(), "library?");
    }
}
