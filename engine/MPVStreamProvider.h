#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace quorvel {

// A read-only plain-text view of one private video. Called from libmpv's threads: implementations
// must be safe to call from any thread.
class MPVReadStream {
public:
    virtual ~MPVReadStream() = default;

    virtual std::uint64_t length() const = 0;
    // At most `count` bytes from `offset` (fewer at the end, empty at or past it); nullopt on failure.
    virtual std::optional<QByteArray> readAt(std::uint64_t offset, std::uint64_t count) = 0;
    // Releases what the stream holds; pending and later reads fail.
    virtual void close() = 0;
};

// Opens the "skvault" addresses of private playback; called from libmpv's threads.
class MPVStreamProvider {
public:
    virtual ~MPVStreamProvider() = default;

    // nullptr when the address is unknown, revoked or cannot be opened.
    virtual std::shared_ptr<MPVReadStream> openStream(const QString& address) = 0;
};

} // namespace quorvel
