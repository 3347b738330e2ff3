/*
 * Copies the media's address and name, so the lease can outlive it.
 */
#include "playback/NetworkPlaybackLease.h"

#include "core/NetworkMedia.h"

namespace quorvel {

NetworkPlaybackLease::NetworkPlaybackLease(const NetworkMedia& media)
    : m_url(media.url())
    , m_displayName(media.displayName())
{
}

} // namespace quorvel
