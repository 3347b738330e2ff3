/*
 * Plays real clips through the engine, its view and libmpv, and checks what the snapshots, the
 * view and the screen show. libmpv answers asynchronously, so a test changes something and then
 * polls snapshots until the expected state holds, while effects that must be immediate are checked
 * without a poll in between. Clips are generated on first use and shared between tests through a
 * cache keyed by name, in a temporary folder that lives as long as the run. Network cases read
 * from a loopback server in the same process, whose sockets are served by the same event loop as
 * the polls. Where a snapshot cannot prove the point, tests read pixels from the screen or hand
 * the view made-up libmpv data.
 */
#include "EngineTestSupport.h"
#include "LoopbackHttpServer.h"

#include "engine/MPVStreamProvider.h"
#include "engine/pip/MPVPictureInPicture.h"
#include "platform/BundleInfo.h"
#include "platform/testsupport/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QPalette>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>

#include <mpv/client.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Null until the environment's SetUp has run, so fixtures can be asked for inside a test body but
// not while statics are initialised.
QTemporaryDir* fixtures = nullptr;

// Runs make once per name and hands out the same path from then on. The name alone is the key: two
// recipes under one name would both give the file of whichever ran first. An empty path is kept
// like any other, so a clip that could not be made is not tried again, and tests check for it
// before playing.
QString fixture(const QString& name, const std::function<QString(const QString&)>& make)
{
    static QHash<QString, QString> made;
    if (!made.contains(name)) {
        made.insert(name, make(fixtures->path()));
    }
    return made.value(name);
}

QString clip()
{
    return fixture("clip", [](const QString& dir) { return MediaFixtures::videoWithAudio(dir); });
}

// Video alone, which plays at real time: the tests' silent audio device takes a whole track at
// once, so a clip with audio can end before a busy machine has shown or polled anything.
QString silentClip(const char* name, const char* size, int seconds)
{
    // Size and length are not part of the cache key, so each name has to go with one size and one
    // length. The captured pointers need to last only for this call, since the recipe runs before
    // fixture() returns, if at all.
    return fixture(name, [name, size, seconds](const QString& dir) {
        return MediaFixtures::ffmpeg(
            QDir(dir).filePath(QString::fromLatin1(name) + ".mp4"),
            QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds)}
                + MediaFixtures::h264());
    });
}

// The screen seen through an X connection of the test's own, so it can be read from any thread
// while the GUI thread is busy. Xlib is the X11 platform's, already loaded.
class ScreenSampler {
public:
    // A failure at any step leaves m_display null, which valid() reports. sample() does not look,
    // so ask valid() first.
    ScreenSampler()
    {
        // The functions are looked up at run time, so the test needs neither Xlib's headers nor a
        // link to the library.
        m_xlib = dlopen("libX11.so.6", RTLD_LAZY);
        if (!m_xlib) {
            return;
        }
        m_open = reinterpret_cast<void* (*)(const char*)>(dlsym(m_xlib, "XOpenDisplay"));
        m_close = reinterpret_cast<int (*)(void*)>(dlsym(m_xlib, "XCloseDisplay"));
        m_root = reinterpret_cast<unsigned long (*)(void*)>(dlsym(m_xlib, "XDefaultRootWindow"));
        m_getImage = reinterpret_cast<void* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int)>(
            dlsym(m_xlib, "XGetImage"));
        m_getPixel = reinterpret_cast<unsigned long (*)(void*, int, int)>(dlsym(m_xlib, "XGetPixel"));
        m_destroyImage = reinterpret_cast<int (*)(void*)>(dlsym(m_xlib, "XDestroyImage"));
        if (m_open && m_close && m_root && m_getImage && m_getPixel && m_destroyImage) {
            // A null name makes Xlib take the display named in the DISPLAY variable.
            m_display = m_open(nullptr);
        }
    }
    ~ScreenSampler()
    {
        // The connection is closed before the library is released, because m_close points into
        // that library.
        if (m_display) {
            m_close(m_display);
        }
        if (m_xlib) {
            dlclose(m_xlib);
        }
    }
    bool valid() const { return m_display != nullptr; }

    // Every eighth pixel of `area` (screen coordinates) as the X server has it now.
    std::vector<unsigned long> sample(const QRect& area) const
    {
        // ZPixmap, which is 2 in Xlib's header, asks for whole pixel values, and the mask of all
        // ones below asks for every colour plane.
        constexpr int zPixmap = 2;
        // This reads the root window, so the result is what the screen shows there, whichever
        // window drew it. The area has to lie inside the root window, or X answers with an error.
        void* image = m_getImage(m_display, m_root(m_display), area.x(), area.y(), unsigned(area.width()),
                                 unsigned(area.height()), ~0UL, zPixmap);
        std::vector<unsigned long> pixels;
        if (!image) {
            return pixels;
        }
        // A 320x240 area gives 40 columns by 30 rows, 1200 values: enough to notice a changed
        // picture, and cheap to compare.
        for (int y = 0; y < area.height(); y += 8) {
            for (int x = 0; x < area.width(); x += 8) {
                pixels.push_back(m_getPixel(image, x, y));
            }
        }
        // The image belongs to the caller, so it is released here once its pixels have been copied
        // out.
        m_destroyImage(image);
        return pixels;
    }

private:
    void* m_xlib = nullptr;
    void* m_display = nullptr;
    // These point into the loaded library and are valid only until the destructor unloads it. A
    // void pointer takes the place of Xlib's display and image types, and unsigned long that of a
    // window id, a plane mask or a pixel.
    void* (*m_open)(const char*) = nullptr;
    int (*m_close)(void*) = nullptr;
    unsigned long (*m_root)(void*) = nullptr;
    void* (*m_getImage)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    unsigned long (*m_getPixel)(void*, int, int) = nullptr;
    int (*m_destroyImage)(void*) = nullptr;
};

// An unreadable file gives an empty array, the same as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the media folder before the first test and deletes it, with the clips in it, after the
// last one.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { fixtures = new QTemporaryDir; }
    void TearDown() override { delete fixtures; }
};
// The initialiser registers the environment before the tests run. GoogleTest takes ownership of
// the object, so nothing here deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace

// Registered after the folder's environment, so it is set up after it and torn down before it.
const auto* const openGLDisplay = ::testing::AddGlobalTestEnvironment(new quorvel::RequiresOpenGLDisplay);

TEST(MPVEngineTest, AClipPlaysFromLoadingToEnded)
{
    const QString path = silentClip("silent-two", "320x240", 2);
    ASSERT_FALSE(path.isEmpty());
    Player player;
    QList<PlaybackState> states;
    double furthest = 0;
    player.onSnapshot = [&](const PlaybackSnapshot& s) {
        // Polls that see the same state again add nothing, so the list holds the order of changes
        // and can be compared as a whole, however many polls each state lasted.
        if (states.isEmpty() || states.last() != s.state) {
            states.append(s.state);
        }
        furthest = std::max(furthest, s.position);
    };
    player.engine->open(QUrl::fromLocalFile(path));
    EXPECT_EQ(player.engine->currentURL(), QUrl::fromLocalFile(path));
    // Failed ends the wait too, so a clip that breaks shows its list of states at once instead of
    // using up the time limit.
    ASSERT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::ended || s.state == PlaybackState::failed;
    }));
    EXPECT_EQ(states, (QList<PlaybackState>{PlaybackState::loading, PlaybackState::playing, PlaybackState::ended}));
    EXPECT_NEAR(player.last.duration, 2.0, 0.1);
    EXPECT_GT(furthest, 1.5);
    EXPECT_TRUE(player.last.canSeek);
    EXPECT_GT(player.view().renderedFrames(), 0u);
    EXPECT_EQ(player.view().videoWidth(), 320);

    // A seek from the end leaves it, paused where it lands (libmpv keeps the file open and
    // paused at its end), and plays on from there; stopping then clears the address.
    player.engine->seek(0.5);
    ASSERT_TRUE(player.pollForState(PlaybackState::paused));
    EXPECT_NEAR(player.last.position, 0.5, 0.05);
    player.engine->setPaused(false);
    ASSERT_TRUE(player.pollForState(PlaybackState::playing));
    player.engine->stop();
    // libmpv may finish the stop before the first poll: loading until then, never playing.
    const PlaybackState stopping = player.engine->snapshot().state;
    EXPECT_TRUE(stopping == PlaybackState::loading || stopping == PlaybackState::idle);
    ASSERT_TRUE(player.pollForState(PlaybackState::idle));
    EXPECT_FALSE(player.engine->currentURL().has_value());
    // The length of the closed file goes with it; a stale 2 seconds here would mean that idle
    // still described the old clip.
    EXPECT_EQ(player.last.duration, 0);
}

TEST(MPVEngineTest, StopsWhileOpeningAndWhenIdle)
{
    const QString path = clip();
    ASSERT_FALSE(path.isEmpty());
    Player player;
    // With nothing loaded there is nothing for libmpv to finish, so idle has to hold at once,
    // without polling.
    player.engine->stop();
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::idle);

    // No poll comes between open and stop, so the stop arrives before any progress of the load has
    // been seen.
    player.engine->open(QUrl::fromLocalFile(path));
    player.engine->stop();
    ASSERT_TRUE(player.pollForState(PlaybackState::idle));
    EXPECT_FALSE(player.engine->currentURL().has_value());

    // The view is not stuck: the next open plays.
    player.engine->open(QUrl::fromLocalFile(path));
    EXPECT_TRUE(player.pollForState(PlaybackState::playing));
}

// The engine and its view are confined to the GUI thread, in every build type. (Each death
// test runs the program again, so the engine is made without showing or loading anything.)
TEST(MPVEngineTest, CallsFromAnotherThreadStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body captures by reference, and joining here keeps those objects alive until the thread
    // is done with them.
    const auto offThread = [](const std::function<void()>& body) {
        std::thread thread(body);
        thread.join();
    };
    EXPECT_DEATH({
        MPVEngine engine(false, false, nullptr);
        offThread([&] { engine.snapshot(); });
    }, "MPVEngine called off its thread");
    // engine.view() is called on the other thread as well, yet the message has to be the view's:
    // this pins the check in tick(), not one in the engine.
    EXPECT_DEATH({
        MPVEngine engine(false, false, nullptr);
        offThread([&] { engine.view()->tick(); });
    }, "MPVPlayerView called off its thread");
}

// Hands the view a made-up refusal of its stop command. The view has to become idle on that
// answer, and the real one that follows must neither disturb it nor hold up the next file.
TEST(MPVEngineTest, AnErrorAnswerToStopStillEndsInIdle)
{
    const QString path = clip();
    ASSERT_FALSE(path.isEmpty());
    Player player;
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollUntilSettled());
    // Nothing is polled between this stop and the made-up answer, so the real answer cannot be
    // handled first.
    player.view().stop();
    const std::uint64_t stopID = MPVPlayerViewTestAccess::stopRequest(player.view());
    ASSERT_NE(stopID, 0u);
    // The answer is matched to the stop by reply_userdata, which therefore carries the view's own
    // request number. The fields not set here stay zero.
    mpv_event answer{};
    answer.event_id = MPV_EVENT_COMMAND_REPLY;
    answer.error = MPV_ERROR_COMMAND;
    answer.reply_userdata = stopID;
    MPVPlayerViewTestAccess::deliver(player.view(), answer);
    // Idle on the error answer itself: libmpv's own (successful) answer, still queued, must not
    // be what ends the stop.
    EXPECT_EQ(player.view().playbackState(), 0);
    // A refused stop is not a failure of the media, so no reason may be left behind.
    EXPECT_EQ(player.view().failure(), std::nullopt);
    EXPECT_TRUE(player.pollForState(PlaybackState::idle));
    player.engine->open(QUrl::fromLocalFile(path));
    EXPECT_TRUE(player.pollForState(PlaybackState::playing));
}

TEST(MPVEngineTest, AMovedViewKeepsPlayingAndStopsWhileUnshown)
{
    // Without audio: the test's silent audio device takes a whole track at once, and the clip
    // would race to its end.
    const QString path = silentClip("silent-ten", "160x120", 10);
    const QString other = silentClip("silent-ten-wide", "320x240", 10);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    Player player;
    QWidget* surface = player.engine->surface();
    // Ten more frames than at the call are about 0.4 s of a 25 fps clip, more than a frame already
    // under way could account for. The state check then makes sure that the clip was still running
    // and had not ended meanwhile.
    const auto framesKeepComing = [&player](const char* where) {
        const std::uint64_t before = player.view().renderedFrames();
        EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot&) {
            return player.view().renderedFrames() >= before + 10;
        })) << where;
        EXPECT_EQ(player.last.state, PlaybackState::playing) << where;
    };
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollForState(PlaybackState::playing));
    framesKeepComing("before any move");

    // Each move takes the view's video window into another top-level window.
    QWidget first;
    QWidget second;
    for (QWidget* window : {&first, &second}) {
        window->resize(480, 270);
        window->show();
    }
    // setParent() hides a widget, so show() has to follow each move or no more frames would be
    // drawn.
    surface->setParent(&first);
    surface->show();
    framesKeepComing("in the first window");
    surface->setParent(&second);
    surface->show();
    framesKeepComing("in the second window");
    surface->setParent(nullptr);
    surface->show();
    framesKeepComing("on its own again");
    // Still the width of the first clip. The clip opened later is 320 wide, so the width tells
    // which file is being shown.
    EXPECT_EQ(player.view().videoWidth(), 160);

    // Moved while hidden: nothing is drawn, yet the stop reaches libmpv.
    player.view().hide();
    surface->setParent(&first);
    // Both values are read after the hide and the move, so they are the baseline for what happens
    // while the view is out of sight.
    const std::uint64_t hiddenFrames = player.view().renderedFrames();
    const double hiddenAt = player.view().position();
    // The file plays on for half a second (about fifteen frames), none of them drawn but the one
    // the render thread may have begun before the hide.
    EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) { return s.position >= hiddenAt + 0.5; }));
    EXPECT_LE(player.view().renderedFrames(), hiddenFrames + 1);
    EXPECT_EQ(player.last.state, PlaybackState::playing);
    player.engine->stop();
    ASSERT_TRUE(player.pollForState(PlaybackState::idle));
    // The condition never holds, so this only lets half a second of events pass, and its result is
    // of no interest. A late event from the stopped file would have time to pull the state away
    // from idle.
    player.pollUntil([](const PlaybackSnapshot&) { return false; }, 500);
    EXPECT_EQ(player.last.state, PlaybackState::idle);
    // Asks libmpv itself, since the view could report idle while the file was still loaded
    // underneath.
    EXPECT_EQ(MPVPlayerViewTestAccess::option(player.view(), "idle-active"), "yes");

    // Another file opened meanwhile plays once the view is shown again.
    player.engine->open(QUrl::fromLocalFile(other));
    player.view().show();
    surface->setParent(nullptr);
    surface->show();
    ASSERT_TRUE(player.pollForState(PlaybackState::playing));
    framesKeepComing("after the stop");
    EXPECT_EQ(player.view().videoWidth(), 320);
}

TEST(MPVEngineTest, RefusesAddressesItCannotOpen)
{
    Player player;
    // The ftp scheme is turned down inside open(), so the next snapshot has to say failed without
    // any polling. The missing file below has an address of an accepted kind; its failure shows
    // only once loading is tried, so that one is waited for.
    player.engine->open(QUrl("ftp://127.0.0.1/movie.mp4"));
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::failed);
    EXPECT_EQ(player.view().failure(), QString("unsupported_address"));

    player.engine->open(QUrl::fromLocalFile(fixtures->filePath("missing.mp4")));
    EXPECT_TRUE(player.pollForState(PlaybackState::failed));
}

TEST(MPVEngineTest, TheUsersOwnMpvConfigurationDoesNotReachThePlayer)
{
    QTemporaryDir userFolder;
    QFile conf(userFolder.filePath("mpv.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // Each line sets the opposite of what is expected below: a start of none, mute off and
    // certificate checks on. If any of it were read, the matching check would show it.
    conf.write("start=1.5\nmute=yes\ntls-verify=no\n");
    conf.close();
    // This has to be set before the player is made, because libmpv looks for its configuration
    // folder when a handle is initialised.
    qputenv("MPV_HOME", userFolder.path().toLocal8Bit());
    // The guard also runs when an ASSERT leaves the test early, so later tests do not inherit the
    // folder.
    const auto restore = qScopeGuard([] { qunsetenv("MPV_HOME"); });

    Player player;
    player.engine->open(QUrl::fromLocalFile(clip()));
    ASSERT_TRUE(player.pollForState(PlaybackState::playing));
    EXPECT_EQ(MPVPlayerViewTestAccess::option(player.view(), "start").toStdString(), "none");
    EXPECT_EQ(MPVPlayerViewTestAccess::option(player.view(), "mute").toStdString(), "no");
    EXPECT_EQ(MPVPlayerViewTestAccess::option(player.view(), "tls-verify").toStdString(), "yes");
}

TEST(MPVEngineTest, ListsTracksAndControlsSubtitleSlots)
{
    const QString path =
        fixture("tracks", [](const QString& dir) { return MediaFixtures::twoAudioTwoSubtitles(dir, 20); });
    ASSERT_FALSE(path.isEmpty());
    Player player;
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollUntilSettled());
    // Paused, the clip cannot run to its end while the many changes below are made and waited for.
    player.engine->setPaused(true);
    ASSERT_TRUE(player.pollForState(PlaybackState::paused));

    using Kind = PlaybackTrack::Kind;
    // Identifiers count separately for each kind: audio and subtitles both have a "1", so an
    // identifier means something only together with its kind.
    const QList<PlaybackTrack> expected{
        {"1", Kind::audio, "Main", "eng", "aac", false},
        {"2", Kind::audio, "Commentary", "deu", "aac", false},
        {"1", Kind::subtitle, "English", "eng", "subrip", false},
        {"2", Kind::subtitle, "French", "fra", "subrip", false},
    };
    EXPECT_EQ(player.last.tracks, expected);
    EXPECT_EQ(player.last.audioTrackID, QString("1"));
    EXPECT_FALSE(player.view().audioOnly());

    // The value and the end of the track update have to show in the same snapshot; a match while
    // an update is still under way does not count.
    const auto settledWith = [&player](const std::function<bool(const PlaybackSnapshot&)>& check) {
        return player.pollUntil([&](const PlaybackSnapshot& s) { return !s.isUpdatingTracks && check(s); }, 10000);
    };
    player.engine->selectSubtitles(QString("2"), QString("1"));
    EXPECT_TRUE(settledWith([](const PlaybackSnapshot& s) {
        return s.subtitles.primary == QString("2") && s.subtitles.secondary == QString("1");
    }));
    // One track asked for in both slots stays in the primary one, and the secondary one is
    // emptied.
    player.engine->selectSubtitles(QString("1"), QString("1"));
    EXPECT_TRUE(settledWith([](const PlaybackSnapshot& s) {
        return s.subtitles.primary == QString("1") && !s.subtitles.secondary.has_value();
    }));
    // No value switches audio off, and the snapshot then names no audio track.
    player.engine->selectAudioTrack(std::nullopt);
    EXPECT_TRUE(settledWith([](const PlaybackSnapshot& s) { return !s.audioTrackID.has_value(); }));
    player.engine->selectAudioTrack(QString("2"));
    EXPECT_TRUE(settledWith([](const PlaybackSnapshot& s) { return s.audioTrackID == QString("2"); }));

    // Delays and positions are clamped and sent with fixed decimals; non-finite values are ignored.
    // libmpv 0.35 has no secondary delay or position: the view says so and refuses them.
    const bool secondaryTiming = !MPVPlayerViewTestAccess::option(player.view(), "secondary-sub-delay").isEmpty();
    EXPECT_EQ(player.view().secondarySubtitleTiming(), secondaryTiming);
    // The delay of 75 is limited to 60 and the position of -5 to 0. The NaN is sent last, so if it
    // were not ignored it would replace the 60 that the check waits for.
    player.engine->setSubtitleDelay(75, SubtitleSlot::primary);
    player.engine->setSubtitlePosition(-5, SubtitleSlot::primary);
    player.engine->setSubtitleDelay(std::nan(""), SubtitleSlot::primary);
    EXPECT_TRUE(settledWith([](const PlaybackSnapshot& s) {
        return s.primarySubtitleDelay == 60 && s.primarySubtitlePosition == 0;
    })) << player.last.primarySubtitleDelay << " " << player.last.primarySubtitlePosition;
    player.engine->setSubtitleDelay(-1.234567, SubtitleSlot::primary);
    player.engine->setSubtitlePosition(33.333, SubtitleSlot::primary);
    // Two decimals turn 33.333 into 33.33. A libmpv whose sub-pos is a whole-number option reports
    // 33 instead, so the expected value depends on the type it names. The delay keeps four
    // decimals: -1.234567 becomes -1.2346.
    const double position = MPVPlayerViewTestAccess::option(player.view(), "option-info/sub-pos/type") == "Integer" ? 33 : 33.33;
    EXPECT_TRUE(settledWith([position](const PlaybackSnapshot& s) {
        return std::abs(s.primarySubtitleDelay + 1.2346) < 1e-6 && s.primarySubtitlePosition == position;
    })) << player.last.primarySubtitleDelay << " " << player.last.primarySubtitlePosition;
    EXPECT_EQ(player.last.controlFailureID, 0u);
    // Sent in either case. With secondary timing, -75 is limited to -60 and 150 to 100; without
    // it, the calls have to leave the delay at 0 and count no failed command, which is checked
    // further down.
    player.engine->setSubtitleDelay(-75, SubtitleSlot::secondary);
    player.engine->setSubtitlePosition(150, SubtitleSlot::secondary);
    if (secondaryTiming) {
        EXPECT_TRUE(settledWith([](const PlaybackSnapshot& s) {
            return s.secondarySubtitleDelay == -60 && s.secondarySubtitlePosition == 100;
        }));
    }

    // Applied after whatever came before them: by then a refused command would have failed.
    player.engine->setRate(8);
    player.engine->setVolume(35);
    EXPECT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) { return s.rate == 2.0 && s.volume == 35; }));
    const std::uint64_t failuresBefore = player.last.controlFailureID;
    EXPECT_EQ(failuresBefore, 0u);
    // Read only after the later rate and volume have arrived, so a delay of 0 here means it was
    // refused and not merely late.
    EXPECT_EQ(player.last.secondarySubtitleDelay, secondaryTiming ? -60 : 0);

    // A malformed track identifier is a failed command, counted once.
    player.engine->selectAudioTrack(QString("bogus"));
    // The count is compared with the one taken before, so exactly one more failure is accepted; a
    // command counted twice in one step would miss the value and run into the time limit.
    EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) { return s.controlFailureID == failuresBefore + 1; }));
}

TEST(MPVEngineTest, SubtitleFilesLoadOrAreReportedFailedOnce)
{
    const QString path = clip();
    const QString good = MediaFixtures::subtitleFile(fixtures->path(), "extra.srt", "Extra");
    ASSERT_FALSE(path.isEmpty());
    Player player;
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollUntilSettled());
    player.engine->setPaused(true);
    const QUrl missing = QUrl::fromLocalFile(fixtures->filePath("nowhere.srt"));
    // The missing file goes first: its failure must not keep the good one behind it from loading.
    player.engine->addSubtitle(missing);
    player.engine->addSubtitle(QUrl::fromLocalFile(good));
    player.engine->addSubtitle(QUrl("https://example.org/remote.srt")); // ignored: not a file

    QList<QUrl> reported;
    // Gathers the failures of all snapshots in one list, so a file reported in two of them would
    // stand in it twice.
    player.onSnapshot = [&reported](const PlaybackSnapshot& s) { reported += s.failedSubtitleImports; };
    ASSERT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
        return !s.isUpdatingTracks
            && std::any_of(s.tracks.begin(), s.tracks.end(), [](const PlaybackTrack& t) { return t.isExternal; });
    }));
    // A second report of the same failure gets 200 ms more to turn up before the list is compared.
    player.pollUntil([](const PlaybackSnapshot&) { return false; }, 200);
    EXPECT_EQ(reported, QList<QUrl>{missing});
    const auto external = std::find_if(player.last.tracks.begin(), player.last.tracks.end(),
                                       [](const PlaybackTrack& t) { return t.isExternal; });
    EXPECT_EQ(external->kind, PlaybackTrack::Kind::subtitle);
    EXPECT_EQ(external->title, "extra.srt");
    // The failed file has dropped out of the list, while the remote address stays in it although
    // it was not loaded.
    EXPECT_EQ(player.engine->subtitleURLs(),
              (QList<QUrl>{QUrl::fromLocalFile(good), QUrl("https://example.org/remote.srt")}));
    // The failed "sub-add" is also a failed control command.
    EXPECT_EQ(player.last.controlFailureID, 1u);

    // A new open forgets the subtitle files of the previous media.
    player.engine->open(QUrl::fromLocalFile(path));
    // Checked without a poll, so open() itself has to empty the list.
    EXPECT_TRUE(player.engine->subtitleURLs().isEmpty());
}

// Files added back to back while the media plays each become their own track.
TEST(MPVEngineTest, SubtitleFilesAddedTogetherWhilePlayingAllLoad)
{
    const QString path = fixture("longer", [](const QString& dir) { return MediaFixtures::videoWithAudio(dir, 6.0); });
    ASSERT_FALSE(path.isEmpty());
    QList<QUrl> files;
    for (const char* name : {"one.srt", "two.srt", "three.srt"}) {
        files.append(QUrl::fromLocalFile(MediaFixtures::subtitleFile(fixtures->path(), name, name)));
    }
    Player player;
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollForState(PlaybackState::playing));
    // Nothing is polled between the calls, so the second and third files are added before the
    // outcome of the first is known.
    for (const QUrl& file : files) {
        player.engine->addSubtitle(file);
    }
    const auto externalTitles = [](const PlaybackSnapshot& s) {
        QStringList titles;
        for (const PlaybackTrack& track : s.tracks) {
            if (track.isExternal) {
                titles.append(track.title);
            }
        }
        // The order in which the files finish loading does not matter here; sorted by letters it
        // is one, three, two.
        titles.sort();
        return titles;
    };
    // The result of the wait is not checked, because the comparison below fails on a timeout too
    // and prints the titles that did arrive.
    player.pollUntil([&](const PlaybackSnapshot& s) { return !s.isUpdatingTracks && externalTitles(s).size() == 3; },
                     10000);
    EXPECT_EQ(externalTitles(player.last), (QStringList{"one.srt", "three.srt", "two.srt"}));
    EXPECT_TRUE(player.last.failedSubtitleImports.isEmpty());
    EXPECT_EQ(player.last.controlFailureID, 0u);
}

// A song with a cover has a picture stream, but that must not make it a video: the view reports
// audio only, and the track list holds just the sound.
TEST(MPVEngineTest, CoverArtMakesMediaAudioOnly)
{
    const QString path = fixture("song", [](const QString& dir) { return MediaFixtures::audioWithCoverArt(dir); });
    ASSERT_FALSE(path.isEmpty());
    Player player;
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollUntilSettled());
    EXPECT_TRUE(player.view().audioOnly());
    ASSERT_EQ(player.last.tracks.size(), 1);
    EXPECT_EQ(player.last.tracks.first().kind, PlaybackTrack::Kind::audio);
    EXPECT_EQ(player.last.tracks.first().codec, "mp3");
}

TEST(MPVEngineTest, RawScreenshotHasTheFrameSizeAndColour)
{
    const QColor colour(0x33, 0x66, 0xcc);
    const QString path = fixture("solid", [colour](const QString& dir) { return MediaFixtures::solidColour(dir, colour); });
    ASSERT_FALSE(path.isEmpty());
    Player player;

    // Counts the calls as well as keeping the data, since each request has to be answered exactly
    // once, whether it succeeds, is refused or is cancelled.
    int answers = 0;
    std::optional<QByteArray> png;
    player.view().captureFrame([&](std::optional<QByteArray> data) { ++answers, png = data; });
    EXPECT_EQ(answers, 1) << "nothing loaded answers at once";
    EXPECT_FALSE(png.has_value());

    player.engine->open(QUrl::fromLocalFile(path));
    // The frame size is known before the first frame is decoded: wait for a frame libmpv shows.
    ASSERT_TRUE(player.pollUntil([&player](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && MPVPlayerViewTestAccess::frameShown(player.view());
    }));
    player.engine->setPaused(true);
    ASSERT_TRUE(player.pollForState(PlaybackState::paused));

    answers = 0;
    player.view().captureFrameIncludingSubtitles(false, [&](std::optional<QByteArray> data) { ++answers, png = data; });
    // Starts as false and becomes true only if the callback has run with no data, so a request
    // that was silently dropped fails the check as well.
    bool secondAnswered = false;
    player.view().captureFrame([&](std::optional<QByteArray> data) { secondAnswered = !data.has_value(); });
    EXPECT_TRUE(secondAnswered) << "a second request while one is pending answers nothing at once";
    ASSERT_TRUE(player.pollUntil([&answers](const PlaybackSnapshot&) { return answers > 0; }));
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(png.has_value());
    const QImage image = QImage::fromData(*png, "PNG");
    ASSERT_FALSE(image.isNull());
    // The size is the clip's own, whatever size the view has on the screen.
    EXPECT_EQ(image.size(), QSize(160, 90));
    const QColor centre = image.pixelColor(80, 45);
    // Video coding and the conversion to and from RGB shift a colour slightly, so each channel may
    // be off by 8.
    EXPECT_NEAR(centre.red(), colour.red(), 8);
    EXPECT_NEAR(centre.green(), colour.green(), 8);
    EXPECT_NEAR(centre.blue(), colour.blue(), 8);
    EXPECT_EQ(centre.alpha(), 255);

    // Opening something else cancels a pending capture with nothing.
    answers = 0;
    // Filled beforehand so that the check below shows the callback really delivered nothing; an
    // empty value would look the same if it had never run.
    png = QByteArray("stale");
    player.view().captureFrame([&](std::optional<QByteArray> data) { ++answers, png = data; });
    player.engine->open(QUrl::fromLocalFile(path));
    // The answer has to come from within open(), as nothing was polled since the request.
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(png.has_value());
    // libmpv may still finish the old screenshot. Its late reply gets 300 ms to arrive and must
    // not call the callback a second time.
    player.pollUntil([](const PlaybackSnapshot&) { return false; }, 300);
    EXPECT_EQ(answers, 1);
}

TEST(MPVEngineTest, RawScreenshotsTellTheVideoFromTheSubtitles)
{
    const QColor colour(0x33, 0x66, 0xcc);
    const QString path = fixture("solid", [colour](const QString& dir) { return MediaFixtures::solidColour(dir, colour); });
    const QString cue = MediaFixtures::subtitleFile(fixtures->path(), "cue.srt", "MMMMMM");
    ASSERT_FALSE(path.isEmpty());
    Player player;
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollUntil([&player](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && player.view().renderedFrames() > 0;
    }));
    player.engine->setPaused(true);
    ASSERT_TRUE(player.pollForState(PlaybackState::paused));
    player.engine->addSubtitle(QUrl::fromLocalFile(cue));
    ASSERT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
        return !s.isUpdatingTracks
            && std::any_of(s.tracks.begin(), s.tracks.end(), [](const PlaybackTrack& t) { return t.isExternal; });
    }));
    // The result can be used without a check against end(), because the wait above succeeded only
    // on a snapshot that has an external track.
    const QString track = std::find_if(player.last.tracks.begin(), player.last.tracks.end(), [](const PlaybackTrack& t) {
                              return t.isExternal;
                          })->id;
    player.engine->selectSubtitles(track, std::nullopt);
    ASSERT_TRUE(player.pollUntil([&track](const PlaybackSnapshot& s) { return s.subtitles.primary == track; }));

    // The paused frame, with the cue on it or without.
    const auto capture = [&player](bool includeSubtitles) {
        std::optional<QByteArray> png;
        bool answered = false;
        player.view().captureFrameIncludingSubtitles(includeSubtitles, [&](std::optional<QByteArray> data) {
            answered = true;
            png = data;
        });
        player.pollUntil([&answered](const PlaybackSnapshot&) { return answered; });
        // No answer in time and an answer without data both give a null image, which the
        // assertions below refuse.
        return png ? QImage::fromData(*png, "PNG") : QImage();
    };
    // Pixels far from the clip's one colour: the cue's letters and outline.
    const auto marked = [&colour](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Adds up the differences of the three channels. The clip's colour is (51, 102,
                // 204), so white differs by 204 + 153 + 51 = 408 and black by 357, both far above
                // 60, while small coding errors stay below it.
                count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                             + std::abs(c.blue() - colour.blue())
                         > 60;
            }
        }
        return count;
    };
    const QImage video = capture(false);
    const QImage subtitled = capture(true);
    ASSERT_FALSE(video.isNull());
    ASSERT_FALSE(subtitled.isNull());
    // Equal sizes make the two counts comparable: the captures may differ only by the text.
    EXPECT_EQ(video.size(), subtitled.size());
    // Not one pixel may stand out without subtitles. This also shows that the limit is wide enough
    // for coding errors, so the pixels counted next are text.
    EXPECT_EQ(marked(video), 0);
    EXPECT_GT(marked(subtitled), 20);
}

// Feeds the view a hand-built libmpv track list, so that entries which a real file would hardly
// combine can be tested together.
TEST(MPVEngineTest, TrackListRulesOfTheView)
{
    Player player;
    // [audio 1 selected; video albumart; sub 3 selected main; sub 3 selected secondary; sub without id;
    //  audio 2 with a numeric title]
    std::vector<mpv_node> maps(6);
    // All the outer vectors get their six elements up front. The nodes hold plain pointers into
    // them, and growing one later could move its elements and leave those pointers dangling.
    std::vector<std::vector<mpv_node>> values(6);
    std::vector<std::vector<char*>> keys(6);
    std::vector<mpv_node_list> lists(6);
    // libmpv's node takes a pointer to writable characters, but these are string literals, so
    // whatever reads the node must not write through it.
    const auto text = [](const char* s) { mpv_node n{}; n.format = MPV_FORMAT_STRING; n.u.string = const_cast<char*>(s); return n; };
    const auto integer = [](std::int64_t v) { mpv_node n{}; n.format = MPV_FORMAT_INT64; n.u.int64 = v; return n; };
    const auto flag = [](bool v) { mpv_node n{}; n.format = MPV_FORMAT_FLAG; n.u.flag = v; return n; };
    // Builds one map node. The pointers to keys and values are taken only after the last
    // push_back, since an earlier one could be left behind when a vector grows.
    const auto entry = [&](int i, std::vector<std::pair<const char*, mpv_node>> fields) {
        for (auto& [key, value] : fields) {
            keys[i].push_back(const_cast<char*>(key));
            values[i].push_back(value);
        }
        lists[i].num = static_cast<int>(fields.size());
        lists[i].keys = keys[i].data();
        lists[i].values = values[i].data();
        maps[i].format = MPV_FORMAT_NODE_MAP;
        maps[i].u.list = &lists[i];
    };
    entry(0, {{"id", integer(1)}, {"type", text("audio")}, {"selected", flag(true)}, {"codec", text("aac")}});
    entry(1, {{"id", integer(1)}, {"type", text("video")}, {"albumart", flag(true)}});
    entry(2, {{"id", integer(3)}, {"type", text("sub")}, {"selected", flag(true)}, {"main-selection", integer(0)}});
    entry(3, {{"id", integer(3)}, {"type", text("sub")}, {"selected", flag(true)}, {"main-selection", integer(1)}});
    entry(4, {{"type", text("sub")}, {"title", text("no id")}});
    entry(5, {{"id", integer(2)}, {"type", text("audio")}, {"title", integer(7)}});
    mpv_node_list array{6, maps.data(), nullptr};
    mpv_node root{};
    root.format = MPV_FORMAT_NODE_ARRAY;
    root.u.list = &array;

    // Passed straight to the view, with no file open and no event involved, so the results can be
    // read at once.
    player.view().readTracks(&root);
    EXPECT_TRUE(player.view().audioOnly());
    const PlaybackSnapshot snapshot = player.engine->snapshot();
    // Six entries give four tracks: the cover picture and the subtitle without an identifier are
    // left out. The rest keep their order, so index 3 is audio 2.
    ASSERT_EQ(snapshot.tracks.size(), 4);
    EXPECT_EQ(snapshot.tracks[0].codec, "aac");
    EXPECT_EQ(snapshot.tracks[3].title, "");
    // A title that is not text is dropped by the view, so the key is absent there, and the
    // snapshot turns that into an empty title.
    EXPECT_FALSE(player.view().tracks()[3].contains("title"));
    EXPECT_EQ(snapshot.audioTrackID, QString("1"));
    // Subtitle 3 is marked as selected twice, with main-selection 0 and 1. The snapshot may name
    // it in one slot only, and that is the secondary one.
    EXPECT_FALSE(snapshot.subtitles.primary.has_value());
    EXPECT_EQ(snapshot.subtitles.secondary, QString("3"));

    // A real video track makes the media audio-visual again.
    values[1][2] = flag(false);
    // The third field of the video entry is its albumart flag. The list still points at the same
    // storage, so changing the element in place changes what the view reads this time.
    player.view().readTracks(&root);
    EXPECT_FALSE(player.view().audioOnly());
}

TEST(MPVEngineTest, NetworkMediaEndingShortOfItsDurationFails)
{
    Player player;
    const std::tuple<double, double, PlaybackState> cases[] = {
        {50, 60, PlaybackState::failed},
        {58.5, 60, PlaybackState::ended},
    };
    for (const auto& [position, duration, expected] : cases) {
        // Ending at 50 of 60 seconds is 10 short and counts as a broken connection; 58.5 is 1.5
        // short and counts as a normal end. Where between the two the limit lies is not fixed by
        // this test.
        MPVPlayerViewTestAccess::pretendLoaded(player.view(), true, position, duration);
        EXPECT_EQ(player.engine->snapshot().state, expected) << position;
    }
    // The same 10 missing seconds, but for a local file, where the length alone may be wrong and
    // no connection can have dropped.
    MPVPlayerViewTestAccess::pretendLoaded(player.view(), false, 50, 60);
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::ended) << "local files may end early";
}

// A 6 s clip that starts playing before it is all read (served over loopback HTTP).
static QByteArray longClipBytes()
{
    // Another test asks for the same name with the same recipe, so whichever runs first makes the
    // file for both. A change to one recipe has to be made in the other too.
    const QString path = fixture("long", [](const QString& dir) {
        return MediaFixtures::videoWithAudio(dir, 6.0, {160, 120}, 25, "long.mp4");
    });
    return path.isEmpty() ? QByteArray() : fileBytes(path);
}

TEST(MPVEngineTest, PlaysOverLoopbackHttpAndReportsACutStream)
{
    const QByteArray bytes = longClipBytes();
    ASSERT_FALSE(bytes.isEmpty());

    {
        LoopbackHttpServer server(bytes);
        Player player;
        player.engine->open(server.url());
        ASSERT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
            return s.state == PlaybackState::playing && s.duration > 0;
        }));
        EXPECT_TRUE(MPVPlayerViewTestAccess::networkInput(player.view()));
        // libmpv gives the option back as text with six decimals. An ordinary player waits 10
        // seconds, a download preview 60.
        EXPECT_EQ(MPVPlayerViewTestAccess::option(player.view(), "network-timeout"), "10.000000");
        EXPECT_NEAR(player.last.duration, 6.0, 0.1);
        // Skips most of the clip to reach the end sooner. The state has to be ended and not
        // failed, although the part in between was never played.
        player.engine->seek(4.5);
        EXPECT_TRUE(player.pollForState(PlaybackState::ended));
    }
    {
        LoopbackHttpServer server(bytes);
        // Only the first 40 percent of the bytes are ever sent, though the headers promise the
        // whole length.
        server.cutAt(bytes.size() * 4 / 10);
        Player player;
        player.engine->open(server.url());
        // Either outcome ends the wait, so a cut stream taken for a normal end fails on the next
        // line and not by running out of time.
        ASSERT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
            return s.state == PlaybackState::failed || s.state == PlaybackState::ended;
        }));
        EXPECT_EQ(player.last.state, PlaybackState::failed);
        EXPECT_EQ(player.view().failure(), QString("network_incomplete"));
        // Nothing more will arrive after the failure, so the player must not go on showing that it
        // is waiting for data.
        EXPECT_FALSE(player.last.isBuffering);
    }
}

TEST(MPVEngineTest, PictureInPictureIsRefusedForAStreamThatCannotSeek)
{
    const QByteArray bytes = longClipBytes();
    ASSERT_FALSE(bytes.isEmpty());
    // Over a server that takes ranges it may start.
    {
        LoopbackHttpServer server(bytes);
        Player player;
        player.engine->open(server.url());
        // Both have to hold together, as the permission may come some time after the playing state
        // does.
        ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) {
            return s.state == PlaybackState::playing && player.engine->canStartPictureInPicture();
        }));
    }
    // Over one that does not, never: the floating window's copy could not start where the window is.
    LoopbackHttpServer server(bytes);
    // Set before open(), because the first answer already tells libmpv whether the server takes
    // ranges.
    server.refuseRanges();
    Player player;
    player.engine->open(server.url());
    // A refusal just after the start could simply mean not ready yet. With a second played and the
    // tracks settled, the missing seek is what remains as the reason.
    ASSERT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && s.position > 1.0 && !s.isUpdatingTracks;
    }));
    EXPECT_FALSE(player.last.canSeek);
    EXPECT_FALSE(player.engine->canStartPictureInPicture());
    // Asking anyway has to change nothing: the floating window does not take over, and the clip
    // plays on here.
    player.engine->togglePictureInPicture();
    EXPECT_FALSE(player.engine->pip()->ownsPlayback());
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::playing);
}

TEST(MPVEngineTest, DestroyingAPlayingViewWithoutShutdownLetsLibmpvGo)
{
    const QString path = fixture("long", [](const QString& dir) {
        return MediaFixtures::videoWithAudio(dir, 6.0, {160, 120}, 25, "long.mp4");
    });
    ASSERT_FALSE(path.isEmpty());
    LoopbackHttpServer server(fileBytes(path));
    useSilentAudioOutput();
    // Held by a plain pointer and not by the Player helper, so that the test itself decides when
    // the engine goes and that nothing is shut down beforehand.
    auto engine = std::make_unique<MPVEngine>(false, false, nullptr);
    engine->surface()->show();
    ASSERT_TRUE(waitUntil([&engine]() { return surfaceExposed(*engine); }));
    engine->open(server.url());
    ASSERT_TRUE(waitUntil([&engine]() { return engine->snapshot().state == PlaybackState::playing; }));
    // Paused, a libmpv left behind would hold its connection for ever.
    engine->setPaused(true);
    ASSERT_TRUE(waitUntil([&engine]() { return engine->snapshot().state == PlaybackState::paused; }));
    // Without an open connection at this point, the wait for none below would succeed without
    // proving anything.
    ASSERT_GT(server.openConnections(), 0);

    engine.reset(); // the view goes with its surface, without shutdown()
    // The count falls when the server handles the closed sockets in the event loop, so it has to
    // be waited for.
    EXPECT_TRUE(waitUntil([&server]() { return server.openConnections() == 0; }))
        << server.openConnections() << " connection(s) still open";
}

TEST(MPVEngineTest, DownloadPreviewsWaitLongerForTheNetwork)
{
    const QString path = clip();
    ASSERT_FALSE(path.isEmpty());
    Player preview(false, true);
    preview.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(preview.pollForState(PlaybackState::playing));
    // Six times the 10 seconds of an ordinary player.
    EXPECT_EQ(MPVPlayerViewTestAccess::option(preview.view(), "network-timeout"), "60.000000");
    EXPECT_TRUE(MPVPlayerViewTestAccess::networkInput(preview.view())) << "a preview file counts as network input";
    EXPECT_FALSE(preview.engine->canStartPictureInPicture());

    Player player;
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollForState(PlaybackState::playing));
    // The very same file in an ordinary player does not count as network input, so the difference
    // comes from the preview mode and not from the address.
    EXPECT_FALSE(MPVPlayerViewTestAccess::networkInput(player.view()));

    // Without the transport switch in the information dictionary picture-in-picture never starts.
    BundleInfo::setOverrideForTesting(QJsonObject{{"QuorvelPiPTransportEnabled", false}});
    EXPECT_FALSE(player.engine->canStartPictureInPicture());
    player.engine->togglePictureInPicture();
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::playing);
    // The override belongs to the whole process and would otherwise reach the tests that run after
    // this one.
    BundleInfo::clearOverrideForTesting();
}

// The frames go to a native window inside the view, which the widget window's own drawing
// cannot reach: what a person sees there is checked on the screen. Widgets stacked above the
// view show over the video, blended with their own coverage; one that covers the whole view
// opaquely hides it; the video comes back when it goes.
TEST(MPVEngineTest, WidgetsAboveTheViewShowOverTheVideoOnScreen)
{
    const QString path = fixture("red-ten", [](const QString& dir) {
        // A folder of its own keeps this red clip apart from the other one-colour clip, which the
        // same helper makes in the parent folder.
        const QString folder = QDir(dir).filePath(QStringLiteral("red"));
        QDir().mkpath(folder);
        return MediaFixtures::solidColour(folder, QColor(255, 0, 0), {160, 90}, 10);
    });
    ASSERT_FALSE(path.isEmpty());
    Player player;
    QWidget* surface = player.engine->surface();
    // Twice the clip's 160x90, so the video fills the view without black bars and both points
    // sampled below lie on the picture.
    surface->resize(320, 180);
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollForState(PlaybackState::playing));

    // Window 0 stands for the whole screen. Grabbing the widget itself would miss what the native
    // window shows, so the one pixel is taken from the screen at the widget's place.
    const auto seen = [surface](QPoint at) {
        const QPoint global = surface->mapToGlobal(at);
        return QColor(surface->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixel(0, 0));
    };
    // Each channel may be off by up to 31, which leaves room for coding and blending errors but
    // still tells full red from the half-dark red of 127.
    const auto near = [](const QColor& colour, int red, int green, int blue) {
        return std::abs(colour.red() - red) < 32 && std::abs(colour.green() - green) < 32
            && std::abs(colour.blue() - blue) < 32;
    };
    // The centres of the left and the right half of the 320x180 view.
    const QPoint left(80, 90);
    const QPoint right(240, 90);
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot&) { return near(seen(right), 255, 0, 0); }))
        << "no video on screen";

    // Half-transparent black over the left half: the video shows through it, darker.
    auto* shade = new QWidget(surface);
    // With this set, the widget fills itself with its palette's Window colour. An alpha of 128
    // lets 127/255 of the video through, so red 255 becomes 127 while green and blue stay 0.
    shade->setAutoFillBackground(true);
    QPalette translucent = shade->palette();
    translucent.setColor(QPalette::Window, QColor(0, 0, 0, 128));
    shade->setPalette(translucent);
    shade->setGeometry(0, 0, 160, 180);
    shade->show();
    EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot&) {
        return near(seen(left), 127, 0, 0) && near(seen(right), 255, 0, 0);
    })) << "left " << qPrintable(seen(left).name()) << ", right " << qPrintable(seen(right).name());

    // Moved: the video is whole where it was, shaded where it is now.
    shade->move(160, 0);
    // Both points have to be right at the same time: a shade left behind on the left, or one not
    // yet drawn on the right, keeps the wait going.
    EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot&) {
        return near(seen(left), 255, 0, 0) && near(seen(right), 127, 0, 0);
    })) << "left " << qPrintable(seen(left).name()) << ", right " << qPrintable(seen(right).name());

    // An opaque widget over all of it: only that widget is seen, and no frame is drawn.
    auto* cover = new QWidget(surface);
    cover->setAutoFillBackground(true);
    QPalette green = cover->palette();
    green.setColor(QPalette::Window, QColor(0, 255, 0));
    cover->setPalette(green);
    cover->setGeometry(surface->rect());
    cover->show();
    EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot&) {
        return near(seen(left), 0, 255, 0) && near(seen(right), 0, 255, 0);
    })) << "left " << qPrintable(seen(left).name()) << ", right " << qPrintable(seen(right).name());
    // Taken only after the cover has been seen on the screen, so frames drawn before that are not
    // counted against the limit.
    const std::uint64_t covered = player.view().renderedFrames();
    const double coveredAt = player.view().position();
    // Half a second of playback passes under the cover. The position has to move on, which shows
    // that only the drawing stops and not the clip.
    EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) { return s.position >= coveredAt + 0.5; }));
    EXPECT_LE(player.view().renderedFrames(), covered + 1) << "only a frame begun before the cover came";

    // Deleting a child takes it off the view without a hide() call from the test; the view has to
    // notice this and show the whole video again.
    delete cover;
    delete shade;
    EXPECT_TRUE(player.pollUntil([&](const PlaybackSnapshot&) {
        return near(seen(left), 255, 0, 0) && near(seen(right), 255, 0, 0);
    })) << "left " << qPrintable(seen(left).name()) << ", right " << qPrintable(seen(right).name());
}

// A paused picture is drawn again when what lies on it changes: each subtitle change made while
// paused shows on the screen without the clip playing on. The clip is one flat colour, so any
// pixel far from it is subtitle text; the primary slot shows at the bottom unless moved, the
// secondary one at the top.
TEST(MPVEngineTest, SubtitleChangesShowOnAPausedPicture)
{
    const QColor colour(0x33, 0x66, 0xcc);
    const QString path = fixture("solid-subtitled", [colour](const QString& dir) {
        const QString folder = QDir(dir).filePath(QStringLiteral("subtitled"));
        QDir().mkpath(folder);
        const QString first = MediaFixtures::subtitleFile(folder, "first.srt", "MMMMMM");
        const QString second = MediaFixtures::subtitleFile(folder, "second.srt", "WWWWWW");
        // name() gives "#3366cc"; without its first character it fits behind the 0x that ffmpeg
        // expects. The two subtitle inputs are mapped in this order, so first.srt becomes track 1
        // and second.srt track 2.
        QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=c=0x%1:size=320x180:rate=25:duration=30").arg(colour.name().mid(1)),
                         "-i", first, "-i", second, "-map", "0:v", "-map", "1:s", "-map", "2:s"};
        args += MediaFixtures::h264();
        args += {"-c:s", "srt"};
        return MediaFixtures::ffmpeg(QDir(folder).filePath("subtitled.mkv"), args);
    });
    ASSERT_FALSE(path.isEmpty());
    Player player;
    QWidget* surface = player.engine->surface();
    surface->resize(640, 360);
    player.engine->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(player.pollUntilSettled());
    player.engine->setPaused(true);
    ASSERT_TRUE(player.pollForState(PlaybackState::paused));
    // Between key frames: the picture must stay where it is through every change.
    const double pausedAt = 2.52;
    player.engine->seek(pausedAt);
    // 2.52 s is frame 63 at 25 fps. Frames lie 0.04 s apart, so a tolerance of 0.02 accepts this
    // frame and neither of its neighbours.
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::paused && std::abs(s.position - pausedAt) < 0.02;
    }));

    // Pixels of subtitle text in the top and the bottom third of the view, as the screen shows it.
    struct Marks {
        bool top = false;
        bool bottom = false;
    };
    // Reads the screen and not a captured frame, because a redraw that never reached the window
    // would go unnoticed in a capture.
    const auto seen = [&]() {
        const QPoint origin = surface->mapToGlobal(QPoint(0, 0));
        const QImage image =
            surface->screen()->grabWindow(0, origin.x(), origin.y(), surface->width(), surface->height()).toImage();
        // Looks at every second pixel in both directions. Twenty stray pixels are tolerated before
        // a third of the picture counts as carrying text, and the colour limit of 120 is wider
        // than that for captures, as scaling to the screen blurs the picture a little.
        const auto marked = [&](int fromY, int toY) {
            int count = 0;
            for (int y = fromY; y < toY; y += 2) {
                for (int x = 0; x < image.width(); x += 2) {
                    const QColor c = image.pixelColor(x, y);
                    count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                                 + std::abs(c.blue() - colour.blue())
                             > 120;
                }
            }
            return count > 20;
        };
        // For a grab 360 rows high these are rows 0 to 119 and 240 to 359. The middle third is
        // left out, so text there counts for neither.
        return Marks{marked(0, image.height() / 3), marked(image.height() * 2 / 3, image.height())};
    };
    // Both thirds have to match in one grab, so text that is still in its old place as well as in
    // the new one does not pass. The last grab is kept for the message.
    const auto shows = [&](const char* step, bool top, bool bottom) {
        Marks marks;
        const bool shown = player.pollUntil([&](const PlaybackSnapshot& s) {
            marks = seen();
            return !s.isUpdatingTracks && marks.top == top && marks.bottom == bottom;
        });
        EXPECT_TRUE(shown) << step << ": top " << marks.top << ", bottom " << marks.bottom;
    };
    // Starts from a known picture, in case the file came up with a subtitle track already chosen.
    player.engine->selectSubtitles(std::nullopt, std::nullopt);
    shows("no subtitles", false, false);

    // The steps build on each other and cannot be reordered: each move or delay is undone before
    // the next change, so only one thing differs at a time. A delay of 60 s is longer than the 30
    // s clip, so no cue can fall on the paused position.
    const struct {
        const char* step;
        std::function<void()> change;
        bool top;
        bool bottom;
    } steps[] = {
        {"primary chosen", [&] { player.engine->selectSubtitles(QString("1"), std::nullopt); }, false, true},
        {"primary moved to the top", [&] { player.engine->setSubtitlePosition(0, SubtitleSlot::primary); }, true, false},
        {"primary moved back", [&] { player.engine->setSubtitlePosition(100, SubtitleSlot::primary); }, false, true},
        {"primary delayed past its cue", [&] { player.engine->setSubtitleDelay(60, SubtitleSlot::primary); }, false, false},
        {"primary delay undone", [&] { player.engine->setSubtitleDelay(0, SubtitleSlot::primary); }, false, true},
        {"secondary chosen", [&] { player.engine->selectSubtitles(QString("1"), QString("2")); }, true, true},
        {"primary off", [&] { player.engine->selectSubtitles(std::nullopt, QString("2")); }, true, false},
    };
    for (const auto& step : steps) {
        step.change();
        shows(step.step, step.top, step.bottom);
    }
    // Still paused on the same frame: the changes showed because the picture was drawn again, not
    // because the clip was stepped or played on.
    EXPECT_EQ(player.last.state, PlaybackState::paused);
    EXPECT_NEAR(player.view().position(), pausedAt, 0.02);
}

// The video is drawn on a thread of the view's own: while the GUI thread is busy (here blocked
// outright, as a long save or layout would), new frames still reach the screen.
TEST(MPVEngineTest, FramesReachTheScreenWhileTheGuiThreadIsBusy)
{
    const QString path = silentClip("moving", "320x240", 20);
    ASSERT_FALSE(path.isEmpty());
    ScreenSampler screen;
    // Needed before the first sample(), which uses the connection without checking it.
    ASSERT_TRUE(screen.valid()) << "no X display of the test's own";
    Player player;
    QWidget* surface = player.engine->surface();
    surface->resize(320, 240);
    player.engine->open(QUrl::fromLocalFile(path));
    // Waits until drawing is under way, since the start of a clip still needs the GUI thread,
    // which is about to be blocked.
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && player.view().renderedFrames() > 2;
    }));
    // Worked out here because widgets may be used only on the GUI thread; the worker gets a copy
    // of the finished rectangle.
    const QRect area(surface->mapToGlobal(QPoint(0, 0)), surface->size());

    // The GUI thread waits here, taking no events and polling nothing, until the screen has
    // shown three new pictures (or the hang guard ends the wait).
    std::future<int> changes = std::async(std::launch::async, [&screen, area] {
        std::vector<unsigned long> last = screen.sample(area);
        int seen = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangGuardMs);
        while (seen < 3 && std::chrono::steady_clock::now() < giveUp) {
            // A new frame is due every 40 ms at 25 fps, so sampling about every 10 ms sees each
            // picture more than once and is unlikely to miss one.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::vector<unsigned long> now = screen.sample(area);
            // Any sampled pixel that differs makes a new picture. The moving test pattern supplies
            // the differences; a still clip would give none.
            if (now != last) {
                ++seen;
                last = std::move(now);
            }
        }
        return seen;
    });
    // get() is what blocks the GUI thread. The worker stops counting at three, so a smaller number
    // means that its time ran out first.
    EXPECT_EQ(changes.get(), 3) << "the picture stood still while the GUI thread was busy";
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::playing);
}
