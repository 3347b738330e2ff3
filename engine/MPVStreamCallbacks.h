#pragma once

#include <cstdint>

namespace quorvel {

// libmpv's read-only stream callbacks for the "skvault" scheme. The user data of open() is a
// MPVStreamProvider*; the cookie of the others is the per-stream state open() allocates.
namespace MPVStreamCallbacks {

inline constexpr const char* scheme = "skvault";
// libmpv may ask for any amount; the stream is never asked for more than this per read.
inline constexpr std::uint64_t maxReadBytes = 1048576;

// None of them lets an exception out: libmpv's C frames lie above them.
int open(void* userData, char* uri, void* info) noexcept;
std::int64_t read(void* cookie, char* buffer, std::uint64_t count) noexcept;
std::int64_t seek(void* cookie, std::int64_t offset) noexcept;
std::int64_t size(void* cookie) noexcept;
void close(void* cookie) noexcept;
void cancel(void* cookie) noexcept;

} // namespace MPVStreamCallbacks
} // namespace quorvel
