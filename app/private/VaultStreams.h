#pragma once
// Serves vault files to the playback engine as read-only "skvault" streams. Private playback
// registers the files of the item it plays and hands the addresses to the engine; libmpv's
// threads open and read them. Revoking forgets every address and cancels every open reader at
// once, so reads under way or later fail.
//
// Locks: `lock()` guards the registry; each reader has its own lock. Opening holds the
// registry lock for the whole open (so a revoke waits for it), reads take only their reader's
// lock, and the registry lock always comes first.

#include "engine/MPVStreamProvider.h"
#include "playback/PlaybackFileLease.h"
#include "vault/VaultCrypto.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

class VaultReader;

class VaultStreams final : public MPVStreamProvider {
public:
    static constexpr std::uint64_t maximumRead = 1'048'576;

    class Input final : public MPVReadStream {
    public:
        explicit Input(std::shared_ptr<VaultReader> reader) : m_reader(std::move(reader)) {}
        std::uint64_t length() const override;
        std::optional<QByteArray> readAt(std::uint64_t offset, std::uint64_t count) override;
        void close() override;

    private:
        std::shared_ptr<VaultReader> m_reader;
    };

    VaultStreams() = default;
    VaultStreams(const VaultStreams&) = delete;
    VaultStreams& operator=(const VaultStreams&) = delete;

    // Main thread. A new address for the file each time: "skvault://" + a new UUID, and "." +
    // the cleaned extension when that is not empty.
    QUrl registerStream(const QString& file, const VaultKey& key, const std::optional<QUuid>& identifier,
                        const QString& extension);
    // libmpv's threads; nullptr for an unknown or revoked address or a file that fails its header.
    std::shared_ptr<MPVReadStream> openStream(const QString& address) override;
    // The caller holds `lock()`.
    void revokeAllStreams();

    std::mutex& lock() { return m_lock; }

    // Tests: how many registered addresses and live readers the bridge holds.
    qsizetype sourceCountForTesting();
    qsizetype liveReaderCountForTesting();

private:
    struct Source {
        QString file;
        VaultKey key;
        std::optional<QUuid> identifier;
    };

    std::mutex m_lock;
    QHash<QString, Source> m_sources;
    std::vector<std::weak_ptr<VaultReader>> m_readers;
};

// The lease through which the player holds a stream address; releasing it leaves the address
// registered (a revoke ends it).
class VaultLease final : public PlaybackFileLease {
public:
    VaultLease(QUrl url, QString displayName) : m_url(std::move(url)), m_displayName(std::move(displayName)) {}
    QUrl url() const override { return m_url; }
    QString displayName() const override { return m_displayName; }
    void release() override {}

private:
    QUrl m_url;
    QString m_displayName;
};

} // namespace quorvel
