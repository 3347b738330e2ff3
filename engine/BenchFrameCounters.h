#pragma once

#include <cstdio>
#include <memory>

struct mpv_handle;
struct mpv_event_property;

namespace quorvel {

// The playback-smoothness benchmark's reading of libmpv's own frame counters, the ones mpv the
// program is measured by, off unless the environment variable QUORVEL_BENCH_FRAME_COUNTERS names a
// file. The view's libmpv then reports "vo-delayed-frame-count" and "frame-drop-count", and each
// change of the playback position appends "<CLOCK_MONOTONIC seconds> <time-pos> <delayed>
// <dropped>" to the file; the end of the file (eof-reached) appends "end <seconds> <delayed>
// <dropped>" with both read from libmpv at that moment, and flushes, so the benchmark ends its
// round on it.
class BenchFrameCounters {
public:
    // After mpv_initialize. None unless asked for; only the first view asking writes the file.
    static std::unique_ptr<BenchFrameCounters> startIfAsked(mpv_handle* handle);
    ~BenchFrameCounters();
    BenchFrameCounters(const BenchFrameCounters&) = delete;
    BenchFrameCounters& operator=(const BenchFrameCounters&) = delete;

    void propertyChanged(mpv_handle* handle, const mpv_event_property& property);

private:
    explicit BenchFrameCounters(std::FILE* out);

    std::FILE* m_out;
    long long m_delayed = 0;
    long long m_dropped = 0;
    bool m_ended = false;
};

} // namespace quorvel
