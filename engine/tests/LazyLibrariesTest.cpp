// libmpv and libav are opened on first use: a start that shows no video maps neither, and makes
// no GL context. Its own program, so that nothing else has opened them first.
#include "engine/LazyLibraries.h"
#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QWidget>

#include <mpv/client.h>

using namespace quorvel;

namespace quorvel {

class MPVPlayerViewTestAccess {
public:
    static bool hasHandle(const MPVPlayerView& view) { return view.m_handle != nullptr; }
};

} // namespace quorvel

namespace {

bool mapped(const char* name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

TEST(LazyLibraries, AMissingLibraryIsNamedInItsError)
{
    QString error;
    EXPECT_EQ(detail::openSharedLibrary("libquorvel-absent.so.1", error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("libquorvel-absent.so.1"))) << error.toStdString();
}

TEST(LazyLibraries, TheFirstViewMakesItsHandleAfterTheFirstPaint)
{
    // Nothing of the media libraries is mapped at start, so the program never linked them.
    ASSERT_FALSE(lazyLibraryOpen(LazyLibrary::mpv));
    ASSERT_FALSE(mapped("libmpv.so"));
    ASSERT_FALSE(mapped("libavcodec.so"));

    MPVEngine engine(false, false, nullptr);
    MPVPlayerView& view = *engine.view();
    // Polled as the player polls it: with no file, nothing asks for libmpv or for a GL context.
    for (int i = 0; i < 5; ++i) {
        engine.snapshot();
        EXPECT_FALSE(engine.canStartPictureInPicture());
        QCoreApplication::processEvents();
    }
    engine.stop();
    EXPECT_EQ(view.playbackState(), 0);
    EXPECT_FALSE(MPVPlayerViewTestAccess::hasHandle(view));
    EXPECT_FALSE(mapped("libmpv.so"));
    EXPECT_FALSE(mapped("_dri.so"));

    // Once a window has painted, libmpv is opened in the background and the handle made.
    QWidget window;
    window.resize(200, 100);
    window.show();
    EXPECT_TRUE(test::waitUntil([&] { return MPVPlayerViewTestAccess::hasHandle(view); }, 60000));
    EXPECT_TRUE(lazyLibraryOpen(LazyLibrary::mpv));
    EXPECT_TRUE(mapped("libmpv.so"));
    EXPECT_FALSE(view.failure().has_value());

    // A view made now has its handle at once.
    MPVPlayerView second;
    EXPECT_TRUE(MPVPlayerViewTestAccess::hasHandle(second));
}

} // namespace
