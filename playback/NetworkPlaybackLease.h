#pragma once

#include "playback/PlaybackFileLease.h"

namespace quorvel {

class NetworkMedia;

// The lease of a validated web address; it holds nothing, so release() does nothing.
class NetworkPlaybackLease final : public PlaybackFileLease {
public:
    explicit NetworkPlaybackLease(const NetworkMedia& media);

    QUrl url() const override { return m_url; }
    QString displayName() const override { return m_displayName; }
    void release() override {}

private:
    QUrl m_url;
    QString m_displayName;
};

} // namespace quorvel
