// libmpv's events and property changes, read on each tick of the GUI thread.
#include "engine/MPVPlayerView.h"

#include "platform/ThreadCheck.h"

#include <mpv/client.h>

#include <cmath>
#include <utility>

namespace quorvel {

namespace {

// Drains libmpv's event queue on each tick and turns it into the view's state. Replies are matched
// by the request id the view stored when sending, with 0 meaning that nothing is outstanding,
// while property changes are copied into members. After nearly every event advanceStop gets a
// chance to finish a waiting stop, because any reply may be the last one it needs. Once the batch
// is read, the tick checks for a network stream that ended early and updates the video window. A
// tick takes at most 128 events; the rest wait for the next.
constexpr int maxEventsPerTick = 128;

} // namespace

void MPVPlayerView::tick()
{
    requireObjectThread(this, "MPVPlayerView");
    if (!m_handle) {
        return;
    }
    for (int i = 0; i < maxEventsPerTick; ++i) {
        const mpv_event* event = mpv_wait_event(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) {
            break;
        }
        handleEvent(*event);
        // Handling an event can run a capture completion, which is the owner's code, so the handle
        // is checked again before the next wait.
        if (!m_handle) {
            return;
        }
    }

    // An end of file more than two seconds short of the duration counts as a broken stream: at
    // 1800 of 3600 seconds it fails, at 3598 it is a normal end. Checking after the drain uses the
    // newest position, duration and end flag together. An unknown duration of 0 skips the check.
    if (m_networkInput && m_loaded && !m_fence.requested && m_ended && m_duration > 0
        && m_duration - m_position > 2.0) {
        m_failure = QStringLiteral("network_incomplete");
        m_playbackState = 5;
        m_buffering = false;
    }

    updateVideo();
}

void MPVPlayerView::handleEvent(const mpv_event& event)
{
    const std::uint64_t id = event.reply_userdata;

    // Matched against the whole set, not just the current capture, so the reply to a cancelled one
    // is still removed. Otherwise it would block a stop for good, and an error in it would be
    // taken for a playback failure below.
    if (event.event_id == MPV_EVENT_COMMAND_REPLY && m_captureRequests.contains(id)) {
        m_captureRequests.remove(id);
        if (id == m_captureRequest) {
            finishCapture(event);
        }
        advanceStop();
        return;
    }
    if (event.event_id == MPV_EVENT_GET_PROPERTY_REPLY && id != 0 && id == m_captureTimeRequest) {
        finishCaptureTime(event);
        return;
    }

    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        m_fence.opening = false;
        m_fence.active = true;
        m_fence.entryID = start ? start->playlist_entry_id : 0;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        m_loaded = true;
        m_playbackState = m_paused ? 3 : 2;
        requestTrackList();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        // Opening a file over a playing one resets the fence, so the old file's end arrives while
        // active is false, or with another entry id, and leaves the new file alone.
        if (end && m_fence.active && end->playlist_entry_id == m_fence.entryID) {
            m_fence.active = false;
            m_loaded = false;
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                failWithError(end->error);
                m_loaded = false;
            }
        }
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
        if (m_controlRequests.contains(id)) {
            m_controlRequests.remove(id);
            // A control refused during a stop is not reported, as the file it was meant for is
            // going away.
            if (event.error < 0 && !m_fence.requested) {
                ++m_controlFailureID;
            }
            const auto import = m_subtitleImports.find(id);
            if (import != m_subtitleImports.end()) {
                if (event.error < 0) {
                    m_failedSubtitleURLs.append(import.value());
                }
                m_subtitleImports.erase(import);
            }
            // Only the last outstanding reply goes on from here: with three controls sent
            // together, the tracks are read once, not three times.
            if (m_controlRequests.isEmpty() && m_loaded && !m_fence.requested) {
                // The exchange clears the flag whichever branch is taken; left set, it would keep
                // track-list changes from being read.
                if (std::exchange(m_reseekAfterControls, false) && m_paused && !m_ended && m_seekable) {
                    reseekInPlace();
                } else {
                    requestTrackList();
                }
            }
        } else if (id != 0 && id == m_reseekRequest) {
            // Refused, the seek changes nothing: the tracks are read as they are.
            if (event.error < 0) {
                m_reseekRequest = 0;
                if (m_loaded && !m_fence.requested) {
                    requestTrackList();
                }
            }
        } else if (id != 0 && id == m_stopRequest) {
            // An error answer still means libmpv is done with the stop; waiting for an
            // acknowledgement that never comes would leave the view stopping for ever.
            m_fence.acknowledged = true;
            if (event.error < 0) {
                m_fence.active = false;
            }
        } else if (event.error < 0) {
            // Errors of commands not tracked above, loadfile among them, fail playback as a whole.
            failWithError(event.error);
            if (id == m_loadRequest) {
                // No START_FILE will follow a refused load, and a stop would wait for one as long
                // as opening is set.
                m_fence.opening = false;
            }
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        // The paused picture stands again, with the chosen subtitles read: only now are they
        // reported as chosen.
        if (m_reseekRequest != 0) {
            m_reseekRequest = 0;
            if (m_loaded && !m_fence.requested) {
                requestTrackList();
            }
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
        // A reply with any other id belongs to a superseded request and is ignored.
        if (id != 0 && id == m_trackRefresh) {
            m_trackRefresh = 0;
            if (event.error < 0) {
                if (!m_fence.requested) {
                    ++m_controlFailureID;
                }
            } else if (m_loaded) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (property && property->format == MPV_FORMAT_NODE && property->data) {
                    readTracks(static_cast<const mpv_node*>(property->data));
                }
            }
        }
        break;
    default:
        break;
    }

    // Runs before the property change is applied, so handlePropertyChange sees the fence and state
    // that a completed stop leaves behind.
    advanceStop();

    if (event.event_id == MPV_EVENT_PROPERTY_CHANGE) {
        handlePropertyChange(event);
    }
}

void MPVPlayerView::handlePropertyChange(const mpv_event& event)
{
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    // libmpv reports an unavailable property without data; the member then keeps its last value
    // until an open or a stop resets it.
    if (!property || !property->data || property->format == MPV_FORMAT_NONE) {
        return;
    }
    if (m_benchFrameCounters) {
        m_benchFrameCounters->propertyChanged(m_handle, *property);
    }
    const QLatin1String name(property->name);
    switch (property->format) {
    case MPV_FORMAT_FLAG: {
        const bool value = *static_cast<const int*>(property->data) != 0;
        if (name == QLatin1String("pause")) {
            m_paused = value;
        } else if (name == QLatin1String("paused-for-cache")) {
            m_buffering = value;
        } else if (name == QLatin1String("eof-reached")) {
            m_ended = value;
        } else if (name == QLatin1String("seekable")) {
            m_seekable = value;
        } else {
            return;
        }
        // Before loading and during a stop the flags are stored but the state stays as it is. The
        // end wins over pause: with both set the state is 4, not 3. An early network end set to 4
        // here becomes 5 again at the end of the tick.
        if (m_loaded && !m_fence.requested) {
            m_playbackState = m_ended ? 4 : (m_paused ? 3 : 2);
        }
        break;
    }
    case MPV_FORMAT_INT64: {
        const auto value = *static_cast<const std::int64_t*>(property->data);
        if (name == QLatin1String("width")) {
            m_videoWidth = value;
        } else if (name == QLatin1String("height")) {
            m_videoHeight = value;
        }
        break;
    }
    case MPV_FORMAT_DOUBLE: {
        const double value = *static_cast<const double*>(property->data);
        // NaN or infinity would spoil the comparisons and arithmetic done on these values, so the
        // previous one is kept.
        if (!std::isfinite(value)) {
            return;
        }
        if (name == QLatin1String("time-pos")) {
            // Timestamps can start slightly below zero; -0.04 is stored as 0.
            m_position = std::max(value, 0.0);
        } else if (name == QLatin1String("duration")) {
            m_duration = std::max(value, 0.0);
        } else if (name == QLatin1String("volume")) {
            m_volume = value;
        } else if (name == QLatin1String("speed")) {
            m_playbackRate = value;
        } else if (name == QLatin1String("sub-delay")) {
            m_primarySubtitleDelay = value;
        } else if (name == QLatin1String("secondary-sub-delay")) {
            m_secondarySubtitleDelay = value;
        } else if (name == QLatin1String("sub-pos")) {
            m_primarySubtitlePosition = value;
        } else if (name == QLatin1String("secondary-sub-pos")) {
            m_secondarySubtitlePosition = value;
        }
        break;
    }
    case MPV_FORMAT_NODE:
        // While a subtitle choice is being made the tracks are read once it is in effect.
        if (name == QLatin1String("track-list") && m_loaded && !m_fence.requested && !m_reseekAfterControls
            && m_reseekRequest == 0) {
            readTracks(static_cast<const mpv_node*>(property->data));
        }
        break;
    default:
        break;
    }
}

} // namespace quorvel
