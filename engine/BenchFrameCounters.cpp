/*
 * Logs libmpv's counters from property events passed to propertyChanged(). startIfAsked()
 * subscribes to the two counters, and their changes only update cached values; a time-pos event
 * then writes a line with whatever is cached at that moment. The code here does not observe
 * time-pos or eof-reached, so those events arrive only if something else observes them on the
 * handle.
 */
#include "engine/BenchFrameCounters.h"

#include <QByteArray>
#include <QLatin1String>

#include <mpv/client.h>

#include <time.h>

#include <cstdint>

namespace quorvel {

namespace {

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

std::unique_ptr<BenchFrameCounters> BenchFrameCounters::startIfAsked(mpv_handle* handle)
{
    // Set only once the file has opened, so a call without a handle or a failed open leaves the
    // next caller its chance.
    static bool taken = false;
    const QByteArray path = qgetenv("QUORVEL_BENCH_FRAME_COUNTERS");
    if (taken || path.isEmpty() || !handle) {
        return nullptr;
    }
    std::FILE* out = std::fopen(path.constData(), "a");
    if (!out) {
        return nullptr;
    }
    taken = true;
    mpv_observe_property(handle, 0, "vo-delayed-frame-count", MPV_FORMAT_INT64);
    mpv_observe_property(handle, 0, "frame-drop-count", MPV_FORMAT_INT64);
    return std::unique_ptr<BenchFrameCounters>(new BenchFrameCounters(out));
}

BenchFrameCounters::BenchFrameCounters(std::FILE* out)
    : m_out(out)
{
}

BenchFrameCounters::~BenchFrameCounters() { std::fclose(m_out); }

void BenchFrameCounters::propertyChanged(mpv_handle* handle, const mpv_event_property& property)
{
    // libmpv sends a change without data when the property has no value at the moment; the cached
    // counts then stay as they were.
    if (!property.data) {
        return;
    }
    const QLatin1String name(property.name);
    if (property.format == MPV_FORMAT_INT64) {
        const long long value = *static_cast<const std::int64_t*>(property.data);
        if (name == QLatin1String("vo-delayed-frame-count")) {
            m_delayed = value;
        } else if (name == QLatin1String("frame-drop-count")) {
            m_dropped = value;
        }
    } else if (property.format == MPV_FORMAT_DOUBLE && name == QLatin1String("time-pos")) {
        std::fprintf(m_out, "%.6f %.6f %lld %lld\n", monotonicSeconds(), *static_cast<const double*>(property.data),
                     m_delayed, m_dropped);
    } else if (property.format == MPV_FORMAT_FLAG && name == QLatin1String("eof-reached")) {
        const bool ended = *static_cast<const int*>(property.data) != 0;
        // Only a change from false to true writes the end line: a repeated true is skipped, and a
        // false arms it again.
        if (ended && !m_ended && handle) {
            // Read now: a change of either may still be on its way behind this event.
            std::int64_t delayed = m_delayed;
            std::int64_t dropped = m_dropped;
            mpv_get_property(handle, "vo-delayed-frame-count", MPV_FORMAT_INT64, &delayed);
            mpv_get_property(handle, "frame-drop-count", MPV_FORMAT_INT64, &dropped);
            std::fprintf(m_out, "end %.6f %lld %lld\n", monotonicSeconds(), static_cast<long long>(delayed),
                         static_cast<long long>(dropped));
        }
        m_ended = ended;
        std::fflush(m_out);
    }
}

} // namespace quorvel
