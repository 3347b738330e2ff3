/*
 * Loads a local file, paused and with null video and audio outputs, into a private libmpv instance
 * to learn whether it has tracks and how long it is. Options are set first, then the instance is
 * initialized, and an event loop waits for the file to load, fail, time out or be cancelled.
 */
#include "engine/MPVMediaProbe.h"

#include "engine/MPVLocale.h"
#include "engine/MPVOptions.h"

#include <QDeadlineTimer>
#include <QFile>

#include <mpv/client.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quorvel {

namespace {

// Destroys the handle on every early return. reset() clears the pointer, so the destructor does
// nothing after an explicit reset.
struct HandleGuard {
    mpv_handle* handle = nullptr;
    ~HandleGuard() { reset(); }
    void reset()
    {
        if (handle) {
            mpv_terminate_destroy(handle);
            handle = nullptr;
        }
    }
};

} // namespace

std::optional<double> MPVMediaProbe::durationAtURL(const QUrl& url)
{
    // Only local files are ever opened; nothing is created for any other address.
    if (!url.isLocalFile()) {
        return std::nullopt;
    }
    ensureMPVNumericLocale();
    HandleGuard guard{mpv_create()};
    if (!guard.handle) {
        return std::nullopt;
    }
    static const char* const probeOptions[][2] = {
        {"access-references", "no"},
        {"load-unsafe-playlists", "no"},
        {"demuxer", "lavf"},
        {"vo", "null"},
        {"ao", "null"},
        {"pause", "yes"},
        {"idle", "yes"},
        {"audio-file-auto", "no"},
        {"sub-auto", "no"},
        {"autoload-files", "no"},
        {"demuxer-lavf-o", "protocol_whitelist=file"},
    };
    bool failed = false;
    const auto setOptions = [&](const auto& options) {
        for (const auto& option : options) {
            int result = mpv_set_option_string(guard.handle, option[0], option[1]);
            if (m_optionAnswer) {
                result = m_optionAnswer(option[0], result);
            }
            // Only "option not found" for an option on the tolerated list is forgiven; any other
            // negative answer makes the probe give up before initialization.
            if (result < 0 && !(result == MPV_ERROR_OPTION_NOT_FOUND && mpvProbeMayLackOption(option[0]))) {
                failed = true;
            }
        }
    };
    setOptions(mpvIsolationOptions);
    setOptions(probeOptions);
    if (failed || mpv_initialize(guard.handle) < 0) {
        return std::nullopt;
    }
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    if (mpv_command_async(guard.handle, 0, command) < 0) {
        return std::nullopt;
    }

    QDeadlineTimer deadline(12000);
    // Each wait lasts at most 0.05 s, so a cancel or the 12 s deadline is noticed soon even when
    // no event arrives.
    for (;;) {
        if (m_cancelled.load() || deadline.hasExpired()) {
            return std::nullopt;
        }
        const mpv_event* event = mpv_wait_event(guard.handle, 0.05);
        if (event->event_id == MPV_EVENT_SHUTDOWN || event->event_id == MPV_EVENT_END_FILE) {
            return std::nullopt;
        }
        if (event->event_id != MPV_EVENT_FILE_LOADED) {
            continue;
        }
        // Stays 0 if the property cannot be read, which then counts as a file without tracks.
        std::int64_t trackCount = 0;
        double duration = 0;
        mpv_get_property(guard.handle, "track-list/count", MPV_FORMAT_INT64, &trackCount);
        if (mpv_get_property(guard.handle, "duration", MPV_FORMAT_DOUBLE, &duration) < 0) {
            duration = 0;
        }
        // Destroying the instance can take a while, so cancellation is checked again afterwards.
        guard.reset();
        if (trackCount <= 0 || m_cancelled.load()) {
            return std::nullopt;
        }
        // An unknown, negative or non-finite duration becomes 0.0, which is still a success.
        return std::isfinite(duration) && duration > 0 ? duration : 0.0;
    }
}

} // namespace quorvel
