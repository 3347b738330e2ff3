#pragma once
// Shared by the engine's GL tests: a shown engine polled like the player window polls it.

#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"
#include "engine/pip/PiPWindow.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <QWidget>

#include <mpv/client.h>

#include <functional>
#include <memory>

namespace quorvel {

// The engine renders through OpenGL: without a display that has it (the offscreen platform, for
// one) Qt itself crashes when a view is shown, so these tests skip instead.
class RequiresOpenGLDisplay : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!PiPWindow::canRun()) {
            GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
        }
    }
};

// Reaches the view's libmpv side where a real libmpv cannot be made to answer a certain way.
class MPVPlayerViewTestAccess {
public:
    static void deliver(MPVPlayerView& view, const mpv_event& event) { view.handleEvent(event); }
    static std::uint64_t stopRequest(const MPVPlayerView& view) { return view.m_stopRequest; }
    static bool networkInput(const MPVPlayerView& view) { return view.m_networkInput; }
    static QString option(const MPVPlayerView& view, const char* name)
    {
        char* text = view.m_handle ? mpv_get_property_string(view.m_handle, name) : nullptr;
        const QString value = text ? QString::fromUtf8(text) : QString();
        mpv_free(text);
        return value;
    }
    // libmpv shows a decoded frame (its size is known before the first frame is decoded).
    static bool frameShown(const MPVPlayerView& view)
    {
        mpv_node info{};
        if (!view.m_handle || mpv_get_property(view.m_handle, "video-frame-info", MPV_FORMAT_NODE, &info) < 0) {
            return false;
        }
        mpv_free_node_contents(&info);
        return true;
    }
    static void pretendLoaded(MPVPlayerView& view, bool networkInput, double position, double duration)
    {
        view.m_networkInput = networkInput;
        view.m_loaded = true;
        view.m_ended = true;
        view.m_position = position;
        view.m_duration = duration;
        view.m_playbackState = 4;
    }
};

namespace test {

// The audio configuration of this test program, once: ALSA's default device as `pcm`, and no
// sound server.
inline void configureAudio(const char* pcm)
{
    static QTemporaryDir dir;
    static const bool done = [pcm] {
        QFile conf(dir.filePath(QStringLiteral("asound.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write(QByteArray("pcm.!default { ") + pcm + " }\nctl.!default { type hw card 0 }\n");
        conf.close();
        qputenv("ALSA_CONFIG_PATH", conf.fileName().toLocal8Bit());
        qputenv("PULSE_SERVER", "unix:/nonexistent");
        qputenv("PIPEWIRE_REMOTE", "nonexistent");
        qputenv("JACK_NO_START_SERVER", "1");
        return true;
    }();
    (void)done;
}

// A silent device that takes samples as fast as they come: playback runs ahead of real time.
inline void useSilentAudioOutput() { configureAudio("type null"); }

// No audio device at all: a player that falls back to libmpv's own null output (the floating
// window) plays silently at real time, as it would to a real device.
inline void useNoAudioDevice() { configureAudio("type hw card 99"); }

inline bool surfaceExposed(const MPVEngine& engine)
{
    const QWindow* window = engine.surface()->windowHandle();
    return window && window->isExposed();
}

struct Player {
    explicit Player(bool privatePlayback = false, bool downloadPreview = false,
                    std::shared_ptr<MPVStreamProvider> provider = nullptr)
        : engine((useSilentAudioOutput(), std::make_unique<MPVEngine>(privatePlayback, downloadPreview, std::move(provider))))
    {
        engine->surface()->show();
        waitUntil([this]() { return surfaceExposed(*engine); });
    }
    ~Player()
    {
        // A test that moved the surface into a window of its own may have let that window delete it.
        if (engine->view()) {
            engine->view()->shutdown();
        }
    }

    MPVPlayerView& view() const { return *engine->view(); }

    // Polls every ~10 ms, as the player window does, until `done` holds for the latest snapshot.
    bool pollUntil(const std::function<bool(const PlaybackSnapshot&)>& done, int timeoutMs = hangGuardMs)
    {
        return waitUntil([&]() {
            last = engine->snapshot();
            if (onSnapshot) {
                onSnapshot(last);
            }
            return done(last);
        }, timeoutMs);
    }
    bool pollForState(PlaybackState state, int timeoutMs = hangGuardMs)
    {
        return pollUntil([state](const PlaybackSnapshot& s) { return s.state == state; }, timeoutMs);
    }
    // Loaded with its track list read and no command outstanding.
    bool pollUntilSettled(int timeoutMs = hangGuardMs)
    {
        return pollUntil([](const PlaybackSnapshot& s) {
            return (s.state == PlaybackState::playing || s.state == PlaybackState::paused
                    || s.state == PlaybackState::ended)
                && !s.isUpdatingTracks
                && !s.tracks.isEmpty();
        }, timeoutMs);
    }

    std::unique_ptr<MPVEngine> engine;
    PlaybackSnapshot last{PlaybackState::idle};
    std::function<void(const PlaybackSnapshot&)> onSnapshot;
};

} // namespace test
} // namespace quorvel
