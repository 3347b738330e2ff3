#pragma once
// Cover frames of vault items. The frame generator reads the encrypted file through a resource
// loader that decrypts only the byte ranges it asks for, so nothing plain reaches the disk; the
// frames stay in a small in-memory cache of their own. GUI thread only.

#include "engine/AssetResourceLoader.h"
#include "platform/Cancellation.h"
#include "vault/VaultItem.h"

#include <QCache>
#include <QImage>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quorvel {

class VaultReader;
class VaultStore;

// Serves one vault file to the frame generator, on the generating thread.
class PrivateCoverLoader final : public AssetResourceLoaderDelegate {
public:
    static constexpr qint64 step = 262'144;
    static constexpr int errorCode = 1;
    static QString errorDomain() { return QStringLiteral("QuorvelPrivateCover"); }

    PrivateCoverLoader(std::shared_ptr<VaultReader> reader, QString contentType);

    bool shouldWaitForLoadingOfRequestedResource(AssetLoadingRequest& request) override;
    VaultReader& reader() const { return *m_reader; }
    const QString& contentType() const { return m_contentType; }

private:
    std::shared_ptr<VaultReader> m_reader;
    QString m_contentType;
};

class PrivateCovers {
public:
    static constexpr int countLimit = 48;
    static constexpr qint64 costLimit = 16'777'216;
    static constexpr qint64 frameCost = 921'600; // 640 x 360 x 4
    static constexpr int waitStepMs = 60;
    static constexpr int timeoutMs = 8000;

    PrivateCovers();
    ~PrivateCovers();
    PrivateCovers(const PrivateCovers&) = delete;
    PrivateCovers& operator=(const PrivateCovers&) = delete;

    // The item's frame, or nothing on any failure, a reset meanwhile or a cancelled `caller`.
    // The store must outlive the call.
    QCoro::Task<std::optional<QImage>> image(VaultItem item, VaultStore& store, CancellationToken caller = {});
    // Drops every frame and stops the running generation.
    void resetCoverCache();

    bool isGenerating() const;
    int cachedCount() const;
    // How many resets there were.
    int resetCount() const;

    // When the frame is taken: a tenth of the duration, at most 15 s; 1 s without a usable one.
    static double frameTime(double duration);
    // "quorvel-private-cover://" + a new upper-case UUID, then "." and at most 12 ASCII letters
    // and digits of the extension when there are any.
    static QString coverAddress(const QString& extension);
    static QString contentType(const QString& extension);

    // Tests: the next generations take this long at most instead of 8 s.
    void setTimeoutForTesting(int milliseconds);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quorvel
