#pragma once

#include <cstdint>

namespace quorvel {

// libmpv's read-only stream callbacks for the "skvault" scheme. The user data of open() is a
// MPVStreamProvider*; the cookie of the others is the per-stream state open() allocates.
namespace MPVStreamCallbacks {

inline constexpr const char* scheme = "skvault";
// libmpv may ask for any amount; the stream is never asked for more than this per read.
inline constexpr std::uint64_t maxReadBytes = 1048576;

int open(void* userData, char* uri, void* info);
std::int64_t read(void* cookie, char* buffer, std::uint64_t count);
std::int64_t seek(void* cookie, std::int64_t offset);
std::int64_t size(void* cookie);
void close(void* cookie);
void cancel(void* cookie);

} // namespace MPVStreamCallbacks
} // namespace quorvel
