/*
 * Feeds libmpv from streams that a provider opens. open() wraps the provider's stream in a
 * heap-allocated state and hands it to libmpv as the cookie of the other callbacks. The stream
 * itself is read by offset, so the state keeps the position that read() advances and seek()
 * replaces. close() frees the state, so nothing may use the cookie after it.
 */
#include "engine/MPVStreamCallbacks.h"

#include "engine/MPVStreamProvider.h"

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <atomic>
#include <cstring>
#include <new>

namespace quorvel::MPVStreamCallbacks {

namespace {

struct StreamState {
    std::shared_ptr<MPVReadStream> stream;
    std::uint64_t position = 0;
    // Atomic because libmpv may cancel from another thread while a read is running. It is never
    // cleared again.
    std::atomic<bool> cancelled = false;
};

} // namespace

// Each callback runs on a libmpv thread under libmpv's C frames: an exception from the provider
// or the stream must end here, answered as the failure of that call.

int open(void* userData, char* uri, void* infoPointer) noexcept
{
    auto* provider = static_cast<MPVStreamProvider*>(userData);
    auto* info = static_cast<mpv_stream_cb_info*>(infoPointer);
    if (!provider || !uri || !info) {
        return MPV_ERROR_LOADING_FAILED;
    }
    std::shared_ptr<MPVReadStream> stream;
    try {
        stream = provider->openStream(QString::fromUtf8(uri));
    } catch (...) {
        return MPV_ERROR_LOADING_FAILED;
    }
    if (!stream) {
        return MPV_ERROR_LOADING_FAILED;
    }
    // A plain new would throw through a noexcept function and end the process. On failure the
    // stream is already open, so it is closed here.
    auto* state = new (std::nothrow) StreamState;
    if (!state) {
        try {
            stream->close();
        } catch (...) {
        }
        return MPV_ERROR_NOMEM;
    }
    state->stream = std::move(stream);
    info->cookie = state;
    info->read_fn = [](void* cookie, char* buffer, std::uint64_t count) { return read(cookie, buffer, count); };
    info->seek_fn = [](void* cookie, std::int64_t offset) { return seek(cookie, offset); };
    info->size_fn = [](void* cookie) { return size(cookie); };
    info->close_fn = [](void* cookie) { close(cookie); };
    info->cancel_fn = [](void* cookie) { cancel(cookie); };
    return 0;
}

std::int64_t read(void* cookie, char* buffer, std::uint64_t count) noexcept
{
    auto* state = static_cast<StreamState*>(cookie);
    if (state->cancelled.load()) {
        return -1;
    }
    const std::uint64_t asked = std::min(count, maxReadBytes);
    std::optional<QByteArray> answer;
    try {
        answer = state->stream->readAt(state->position, asked);
    } catch (...) {
        return -1;
    }
    // Checked again because the cancel may have come during the read; the data is then dropped and
    // the position stays.
    if (!answer || state->cancelled.load()) {
        return -1;
    }
    // A stream that answers more than it was asked for would overrun libmpv's buffer.
    const auto received = static_cast<std::uint64_t>(answer->size());
    if (received > asked) {
        return -1;
    }
    if (received > 0) {
        std::memcpy(buffer, answer->constData(), received);
    }
    state->position += received;
    // Fewer bytes than asked is a normal answer, and 0 tells libmpv that the stream has ended.
    return static_cast<std::int64_t>(received);
}

std::int64_t seek(void* cookie, std::int64_t offset) noexcept
{
    auto* state = static_cast<StreamState*>(cookie);
    if (offset < 0 || state->cancelled.load()) {
        return MPV_ERROR_GENERIC;
    }
    try {
        // An offset equal to the length is allowed; the next read there finds the end.
        if (static_cast<std::uint64_t>(offset) > state->stream->length()) {
            return MPV_ERROR_GENERIC;
        }
    } catch (...) {
        return MPV_ERROR_GENERIC;
    }
    state->position = static_cast<std::uint64_t>(offset);
    return offset;
}

std::int64_t size(void* cookie) noexcept
{
    auto* state = static_cast<StreamState*>(cookie);
    if (state->cancelled.load()) {
        return -1;
    }
    try {
        return static_cast<std::int64_t>(state->stream->length());
    } catch (...) {
        return -1;
    }
}

void close(void* cookie) noexcept
{
    auto* state = static_cast<StreamState*>(cookie);
    try {
        state->stream->close();
    } catch (...) {
    }
    // The state is freed even when the stream's close() threw.
    state->stream.reset();
    delete state;
}

void cancel(void* cookie) noexcept
{
    // Only raises the flag: a read already inside the stream is not interrupted, but its result is
    // discarded.
    static_cast<StreamState*>(cookie)->cancelled.store(true);
}

} // namespace quorvel::MPVStreamCallbacks
