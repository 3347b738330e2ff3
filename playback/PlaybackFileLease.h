#pragma once

#include <QString>
#include <QUrl>

namespace quorvel {

// A handle on an opened media source, held by a session while it plays. The holder calls
// release() exactly once, when the source is no longer needed.
class PlaybackFileLease {
public:
    virtual ~PlaybackFileLease() = default;

    // A file URL, an http(s) address or a private "skvault" stream address.
    virtual QUrl url() const = 0;
    // The last path component of the URL unless the lease knows better.
    virtual QString displayName() const;
    virtual void release() = 0;
};

} // namespace quorvel
