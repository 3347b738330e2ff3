// Private playback over a real vault and library: the player reads only stream addresses of the
// bridge, its resume state goes back into the vault, and its window locks the space on close.

#include "app/private/VaultStreams.h"
#include "app/private/tests/PrivateTestSupport.h"

#include "app/player/PlayerEngine.h"
#include "playback/PlayerSession.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

class PrivatePlaybackTest : public ::testing::Test {
protected:
    test::PrivateFixture f;
    // The engines of the private players, newest last; each lives as long as its player.
    QList<test::FakePlayerEngine*> engines;
    QList<std::shared_ptr<VaultStreams>> bridges;

    int checkpointIntervalMs = 40;

    void SetUp() override
    {
        PrivateSpace::Environment environment = f.environment();
        environment.checkpointIntervalMs = checkpointIntervalMs;
        environment.makePlayer = [this](std::shared_ptr<VaultStreams> streams) {
            PlayerModel::Environment player = f.playerEnvironment();
            player.engineFactory = [this](const PlayerEngineOptions& options) {
                EXPECT_TRUE(options.privatePlayback);
                EXPECT_TRUE(options.streamProvider);
                auto made = std::make_unique<test::FakePlayerEngine>();
                made->fake.stopsAtOnce = true;
                engines << made.get();
                return made;
            };
            bridges << streams;
            return std::make_unique<PlayerModel>(true, false, streams, player);
        };
        f.make(std::move(environment));
        f.setUp();
    }

    VaultItem add(const QString& name, const QByteArray& bytes)
    {
        const QString path = f.writeFile(name, bytes);
        return test::await(
            f.space->store().importFile(path, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}));
    }

    void republish()
    {
        f.space->perform([](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> { co_return; });
        ASSERT_TRUE(f.settle());
    }

    void play(const VaultItem& item)
    {
        f.space->perform([item](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
            return space.play(item, generation, cancellation);
        });
        ASSERT_TRUE(f.settle());
        ASSERT_FALSE(f.space->error()) << f.space->error()->toStdString();
    }

    VaultItem stored(const QUuid& id) { return *test::await(f.space->store().item(id)); }

    // After a lock: the vault open again, to read what the lock stored.
    void unlockAgain()
    {
        f.space->perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
        ASSERT_TRUE(f.settle());
        ASSERT_TRUE(f.space->unlocked());
    }

    // What the bridge serves at the address: the plain bytes.
    static QByteArray served(VaultStreams& bridge, const QUrl& address)
    {
        std::shared_ptr<MPVReadStream> stream = bridge.openStream(address.toString());
        if (!stream) {
            return {};
        }
        QByteArray all;
        while (const std::optional<QByteArray> piece = stream->readAt(all.size(), 1 << 20)) {
            if (piece->isEmpty()) {
                break;
            }
            all += *piece;
        }
        stream->close();
        return all;
    }
};

TEST_F(PrivatePlaybackTest, PlaysFromTheVaultAndRestoresRateAndSubtitles)
{
    const QByteArray video(300'000, 'v');
    VaultItem item = add(QStringLiteral("Evening.MOV"), video);
    test::await(f.space->store().addSubtitle(f.writeFile(QStringLiteral("first.srt"), "1"), item.id, std::nullopt,
                                             std::nullopt, {}));
    test::await(f.space->store().addSubtitle(f.writeFile(QStringLiteral("second.ass"), "2"), item.id, std::nullopt,
                                             std::nullopt, {}));
    item = stored(item.id);
    item.rate = 1.5;
    item.position = 12;
    test::await(f.space->store().update(item));
    republish();
    item = stored(item.id);

    auto& ordinary = static_cast<test::FakePlayerEngine&>(f.ordinary->engine());
    play(item);

    // The main player paused and stopped following its queue.
    EXPECT_EQ(ordinary.fake.pauses, QList<bool>{true});
    if (ContinuousPlayback* library = f.ordinary->library()) {
        EXPECT_TRUE(library->isSuspendedForPrivatePlayback);
    }

    // A private player opened a stream address of the item, in a window of its own.
    ASSERT_EQ(engines.size(), 1);
    PlayerModel* player = f.space->player();
    ASSERT_TRUE(player && player->isPrivate());
    EXPECT_EQ(f.space->playingID(), item.id);
    ASSERT_TRUE(test::waitUntil([&] { return !engines[0]->fake.opened.isEmpty(); }));
    ASSERT_EQ(engines[0]->fake.opened.size(), 1);
    const QUrl address = engines[0]->fake.opened[0];
    EXPECT_EQ(address.scheme(), QStringLiteral("skvault"));
    EXPECT_TRUE(address.toString().endsWith(QStringLiteral(".mov"), Qt::CaseInsensitive));
    // Until the resume seek has landed, a checkpoint must not store position 0.
    EXPECT_FALSE(f.space->checkpointPlayback());
    EXPECT_EQ(served(*bridges[0], address), video);
    QMainWindow* window = f.space->playerWindow();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->windowTitle(), test::text("private_title"));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);

    // Once loaded: the item's rate, then its subtitles in order, from the vault.
    engines[0]->fake.play(100, 12);
    ASSERT_TRUE(test::waitUntil([&] { return engines[0]->fake.subtitles.size() == 2; }));
    EXPECT_EQ(engines[0]->fake.rates.value(0), 1.5);
    EXPECT_EQ(served(*bridges[0], engines[0]->fake.subtitles[0]), QByteArray("1"));
    EXPECT_EQ(served(*bridges[0], engines[0]->fake.subtitles[1]), QByteArray("2"));

    // The resume state is stored while it plays; a finished video starts again from 0.
    ASSERT_TRUE(test::waitUntil([&] { return f.space->checkpointPlayback().has_value(); }));
    engines[0]->fake.next.position = 30;
    ASSERT_TRUE(test::waitUntil([&] { return stored(item.id).position == 30; }));
    EXPECT_EQ(stored(item.id).rate, 1.5);
    EXPECT_EQ(stored(item.id).duration, 100);
    EXPECT_TRUE(stored(item.id).lastPlayed);
    engines[0]->fake.next.state = PlaybackState::ended;
    ASSERT_TRUE(test::waitUntil([&] { return stored(item.id).position == 0; }));
}

TEST_F(PrivatePlaybackTest, ASecondVideoStoresTheFirstAndReusesTheWindow)
{
    const VaultItem first = add(QStringLiteral("First.mp4"), QByteArray(50'000, 'a'));
    VaultItem second = add(QStringLiteral("Second"), QByteArray(50'000, 'b'));
    second.publicItem = MediaLibraryItem(second.id, QStringLiteral("Second"),
                                         MediaLibraryItem::Source::file(QStringLiteral("Media/old.mkv")), QDateTime());
    test::await(f.space->store().update(second));
    republish();

    play(first);
    QMainWindow* window = f.space->playerWindow();
    ASSERT_TRUE(test::waitUntil([&] { return !engines[0]->fake.opened.isEmpty(); }));
    engines[0]->fake.play(60, 0);
    // Once the resume seek has landed, the position moves on.
    ASSERT_TRUE(test::waitUntil([&] { return f.space->checkpointPlayback().has_value(); }));
    engines[0]->fake.next.position = 21;
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<VaultItem> checkpoint = f.space->checkpointPlayback();
        return checkpoint && checkpoint->position == 21;
    }));

    const QUrl firstAddress = engines[0]->fake.opened[0];
    play(stored(second.id));
    EXPECT_EQ(stored(first.id).position, 21) << "the first video's place was not stored before the second opened";
    EXPECT_EQ(f.space->playerWindow(), window);
    EXPECT_EQ(f.space->playingID(), second.id);
    ASSERT_EQ(engines.size(), 2);
    ASSERT_EQ(bridges.size(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return !engines[1]->fake.opened.isEmpty(); }));
    // The former library file's extension names the stream; the first bridge serves nothing more.
    EXPECT_TRUE(engines[1]->fake.opened.value(0).toString().endsWith(QStringLiteral(".mkv"), Qt::CaseInsensitive));
    EXPECT_TRUE(served(*bridges[0], firstAddress).isEmpty());
    EXPECT_EQ(served(*bridges[1], engines[1]->fake.opened[0]), QByteArray(50'000, 'b'));

    // Closing the window locks the space.
    window->close();
    EXPECT_FALSE(f.space->unlocked());
    EXPECT_FALSE(f.space->player());
    ASSERT_TRUE(f.settle());
}

TEST_F(PrivatePlaybackTest, SubtitlesAddedWhilePlayingStayWithTheItem)
{
    const VaultItem item = add(QStringLiteral("Talk.mp4"), QByteArray(40'000, 't'));
    republish();
    play(stored(item.id));
    ASSERT_TRUE(test::waitUntil([&] { return !engines[0]->fake.opened.isEmpty(); }));
    engines[0]->fake.play(50, 0);
    ASSERT_TRUE(test::waitUntil([&] { return f.space->checkpointPlayback().has_value(); }));
    // Files that arrive before the session has seen the medium load are refused, as for any player.
    ASSERT_TRUE(test::waitUntil([&] { return f.space->player()->session().canEditTracks(); }));

    // Nothing plays in a locked or busy space; here the panel answers two files.
    test::Gate gate;
    f.space->perform([&gate](PrivateSpace&, QUuid, VaultCancellation) { return gate.wait(); });
    f.space->importSubtitles();
    EXPECT_TRUE(f.space->playerWindow()->findChildren<QFileDialog*>().isEmpty());
    gate.open();
    ASSERT_TRUE(f.settle());

    f.space->perform([this, id = item.id](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return space.addSubtitles({QUrl::fromLocalFile(f.writeFile(QStringLiteral("a.srt"), "A")),
                                   QUrl::fromLocalFile(f.writeFile(QStringLiteral("b.vtt"), "B"))},
                                  id, generation, cancellation);
    });
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.space->error());
    const VaultItem updated = stored(item.id);
    ASSERT_EQ(updated.subtitles.size(), 2);
    EXPECT_EQ(updated.subtitles[0].name, QStringLiteral("a.srt"));
    EXPECT_EQ(updated.subtitles[1].name, QStringLiteral("b.vtt"));
    // Both reach the running player.
    ASSERT_EQ(engines[0]->fake.subtitles.size(), 2);
    EXPECT_EQ(served(*bridges[0], engines[0]->fake.subtitles[0]), QByteArray("A"));
    EXPECT_EQ(served(*bridges[0], engines[0]->fake.subtitles[1]), QByteArray("B"));
    EXPECT_EQ(f.space->items().value(0).subtitles.size(), 2);

    // The next playback adds them again from the vault.
    play(updated);
    ASSERT_TRUE(test::waitUntil([&] { return !engines[1]->fake.opened.isEmpty(); }));
    engines[1]->fake.play(50, 0);
    ASSERT_TRUE(test::waitUntil([&] { return engines[1]->fake.subtitles.size() == 2; }));
}

// The periodic checkpoints are far apart here: what the vault holds after a lock is what the
// lock stored.
class PrivatePlaybackLockTest : public PrivatePlaybackTest {
protected:
    PrivatePlaybackLockTest() { checkpointIntervalMs = 3'600'000; }
};

TEST_F(PrivatePlaybackLockTest, ALockStoresThePlaceWhereTheVideoWas)
{
    const VaultItem item = add(QStringLiteral("Long.mp4"), QByteArray(40'000, 'l'));
    republish();
    play(stored(item.id));
    ASSERT_TRUE(test::waitUntil([&] { return !engines[0]->fake.opened.isEmpty(); }));
    engines[0]->fake.play(600, 0);
    engines[0]->fake.next.position = 321;
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<VaultItem> checkpoint = f.space->checkpointPlayback();
        return checkpoint && checkpoint->position == 321;
    }));
    ASSERT_EQ(stored(item.id).position, 0) << "nothing stored it yet";

    f.space->lock();
    ASSERT_TRUE(f.settle());
    unlockAgain();
    const VaultItem after = stored(item.id);
    EXPECT_EQ(after.position, 321);
    EXPECT_EQ(after.duration, 600);
    EXPECT_TRUE(after.lastPlayed);
}

TEST_F(PrivatePlaybackLockTest, APlayerWithNoFileOpenGivesNoCheckpoint)
{
    const VaultItem item = add(QStringLiteral("Closed.mp4"), QByteArray(40'000, 'c'));
    republish();
    play(stored(item.id));
    ASSERT_TRUE(test::waitUntil([&] { return !engines[0]->fake.opened.isEmpty(); }));
    engines[0]->fake.play(600, 0);
    engines[0]->fake.next.position = 45;
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<VaultItem> checkpoint = f.space->checkpointPlayback();
        return checkpoint && checkpoint->position == 45;
    }));
    test::await(f.space->store().update(*f.space->checkpointPlayback()));

    // The player closes its file (as the former player does while the next video opens).
    f.space->player()->session().close();
    ASSERT_TRUE(test::waitUntil([&] { return !f.space->player()->session().fileName(); }));
    EXPECT_FALSE(f.space->checkpointPlayback()) << "a closed player has no place to keep";
    f.space->lock();
    ASSERT_TRUE(f.settle());
    unlockAgain();
    EXPECT_EQ(stored(item.id).position, 45) << "the lock stored no position 0 over the item";
}

TEST_F(PrivatePlaybackTest, ALockClosesTheSubtitleChooser)
{
    const VaultItem item = add(QStringLiteral("Talk.mp4"), QByteArray(40'000, 't'));
    republish();
    play(stored(item.id));
    ASSERT_TRUE(test::waitUntil([&] { return !engines[0]->fake.opened.isEmpty(); }));
    const auto choosers = [] {
        QList<QFileDialog*> open;
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* panel = qobject_cast<QFileDialog*>(widget); panel && panel->isVisible())
                open << panel;
        }
        return open;
    };
    // The player's own subtitle command: the real panel, over the private player window.
    f.space->player()->importSubtitles();
    ASSERT_EQ(choosers().size(), 1);

    f.space->lock();
    EXPECT_TRUE(choosers().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(f.settle());
}

} // namespace
} // namespace quorvel
