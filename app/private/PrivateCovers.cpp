/*
 * Makes cover pictures for vault items and keeps them in memory. A request first looks in the
 * cache, then gets the item's descriptor from the store, opens a reader and runs the image
 * generator on a worker thread; the generator fetches its bytes through the loader, which reads
 * them in steps. One generation runs at a time, and other requests wait for it on the GUI thread.
 * A reset gives the shared state a new generation ID, and work begun under the old one ends
 * without a picture.
 */
#include "app/private/PrivateCovers.h"

#include "app/private/VaultItemExtension.h"

#include "engine/AssetImageGenerator.h"
#include "platform/ThreadCheck.h"
#include "vault/VaultReader.h"
#include "vault/VaultStore.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

void failRequest(AssetLoadingRequest& request)
{
    request.finishLoading(PrivateCoverLoader::errorDomain(), PrivateCoverLoader::errorCode);
}

} // namespace

// MARK: - Loader

PrivateCoverLoader::PrivateCoverLoader(std::shared_ptr<VaultReader> reader, QString contentType)
    : m_reader(std::move(reader))
    , m_contentType(std::move(contentType))
{
}

// Works synchronously: each path finishes the request, with data or with an error, before
// returning true.
bool PrivateCoverLoader::shouldWaitForLoadingOfRequestedResource(AssetLoadingRequest& request)
{
    const quint64 length = m_reader->length();
    // Offsets and lengths in a request are signed, so a larger length would turn negative in the
    // casts below.
    if (length > quint64(std::numeric_limits<qint64>::max())) {
        failRequest(request);
        return true;
    }
    if (auto* information = request.contentInformationRequest()) {
        information->contentType = m_contentType;
        information->contentLength = qint64(length);
        information->byteRangeAccessSupported = true;
    }
    AssetLoadingRequest::DataRequest* data = request.dataRequest();
    // A request for content information alone is complete at this point.
    if (!data) {
        request.finishLoading();
        return true;
    }
    // Bytes already delivered are not sent again. With an offset of 1000, a length of 500 and a
    // current offset of 1200, reading runs from 1200 to 1500, or to 1400 if the file ends there.
    qint64 start = std::max(data->requestedOffset, data->currentOffset);
    if (start < 0 || data->requestedOffset < 0 || data->requestedLength < 0) {
        failRequest(request);
        return true;
    }
    const qint64 end = data->requestsAllDataToEndOfResource
        ? qint64(length)
        : std::min(data->requestedOffset + data->requestedLength, qint64(length));
    if (start >= end) {
        request.finishLoading();
        return true;
    }
    for (;;) {
        if (request.isCancelled()) {
            failRequest(request);
            return true;
        }
        QByteArray bytes;
        try {
            bytes = m_reader->read(quint64(start), std::min(end - start, step));
        } catch (...) {
            failRequest(request);
            return true;
        }
        // An empty read before the end would leave start where it is and the loop would never
        // finish, so it counts as a failure. A short read is fine, since start advances by what
        // actually arrived.
        if (bytes.isEmpty()) {
            failRequest(request);
            return true;
        }
        request.respond(bytes);
        start += bytes.size();
        if (start >= end) {
            request.finishLoading();
            return true;
        }
    }
}

// MARK: - Covers

struct PrivateCovers::State {
    QCache<QUuid, QImage> cache{int(PrivateCovers::costLimit)};
    QUuid generation = QUuid::createUuid();
    bool generating = false;
    std::shared_ptr<PrivateCoverLoader> activeLoader;
    std::optional<CancellationToken> activeGenerator;
    int timeoutMs = PrivateCovers::timeoutMs;
    int resets = 0;

    // Frees the slot for the next waiting request. Every exit of image() after generating is set
    // must come through here, or later requests would wait until their callers cancel. The cache
    // and the generation ID stay as they are.
    void cleanUp()
    {
        generating = false;
        activeLoader.reset();
        activeGenerator.reset();
    }

    void insert(const QUuid& key, const QImage& image)
    {
        // The cost limit is reached at 18 frames; the count limit is kept for a cheaper frame too.
        while (cache.size() >= PrivateCovers::countLimit && !cache.isEmpty()) {
            cache.remove(cache.keys().first());
        }
        // The cache owns the copy and deletes it on eviction. Each frame is charged the same fixed
        // cost, whatever its real size.
        cache.insert(key, new QImage(image), int(PrivateCovers::frameCost));
    }
};

PrivateCovers::PrivateCovers()
    : m_state(std::make_shared<State>())
{
}

PrivateCovers::~PrivateCovers()
{
    // A suspended image() call holds the state itself, so it can still resume after this object is
    // gone; the reset makes it end without a picture.
    resetCoverCache();
}

bool PrivateCovers::isGenerating() const
{
    return m_state->generating;
}

int PrivateCovers::resetCount() const
{
    return m_state->resets;
}

int PrivateCovers::cachedCount() const
{
    return int(m_state->cache.size());
}

void PrivateCovers::setTimeoutForTesting(int milliseconds)
{
    m_state->timeoutMs = milliseconds;
}

double PrivateCovers::frameTime(double duration)
{
    if (std::isfinite(duration) && duration > 0) {
        // A tenth of the way in, at most 15 seconds: a 60 s clip gives 6 s, and from 150 s on the
        // result stays 15 s. Zero, negative, infinite or NaN durations fall through to 1 s.
        return std::min(duration * 0.1, 15.0);
    }
    return 1.0;
}

QString PrivateCovers::coverAddress(const QString& extension)
{
    const QString cleaned = cleanExtension(extension);
    // A new UUID for each call, so two requests never share an address and nothing but the
    // extension comes from the item.
    QString address = QStringLiteral("quorvel-private-cover://") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!cleaned.isEmpty()) {
        address += QLatin1Char('.') + cleaned;
    }
    return address;
}

QString PrivateCovers::contentType(const QString& extension)
{
    if (extension.isEmpty()) {
        return QStringLiteral("video/*");
    }
    // An extension nobody knows still names a type of its own, as generic data.
    return QMimeDatabase().mimeTypeForFile(QStringLiteral("cover.") + extension, QMimeDatabase::MatchExtension).name();
}

void PrivateCovers::resetCoverCache()
{
    requireMainThread("PrivateCovers::resetCoverCache");
    ++m_state->resets;
    m_state->generation = QUuid::createUuid();
    m_state->cache.clear();
    if (m_state->activeLoader) {
        // Only cancels: generating stays set until the running image() call resumes and cleans up,
        // so a new generation cannot overlap the old one.
        m_state->activeLoader->reader().cancel();
    }
    if (m_state->activeGenerator) {
        m_state->activeGenerator->cancel();
    }
}

QCoro::Task<std::optional<QImage>> PrivateCovers::image(VaultItem item, VaultStore& store, CancellationToken caller)
{
    requireMainThread("PrivateCovers::image");
    // Keeps the state alive across suspensions, even if the PrivateCovers object is destroyed
    // meanwhile.
    const std::shared_ptr<State> state = m_state;
    // Items with the same file ID share one cached frame; an item without one uses its own ID.
    const QUuid key = item.fileID.value_or(item.id);
    // Remembered before any waiting, so a reset during the wait also ends this request.
    const QUuid mine = state->generation;

    while (state->generating) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(waitStepMs));
        co_await std::move(pause);
        if (caller.isCancelled()) {
            co_return std::nullopt;
        }
    }
    if (caller.isCancelled() || state->generation != mine) {
        co_return std::nullopt;
    }
    // Looked up after the wait, because the generation just finished may have produced this very
    // frame.
    if (const QImage* cached = state->cache.object(key)) {
        co_return *cached;
    }

    // Nothing suspends between the end of the wait loop and this line, so two waiting requests on
    // the GUI thread cannot both take the slot.
    state->generating = true;
    std::optional<VaultStore::Descriptor> descriptor;
    try {
        QFuture<VaultStore::Descriptor> asked = store.descriptor(item.id);
        descriptor = co_await asked;
    } catch (...) {
    }
    if (!descriptor) {
        state->cleanUp();
        co_return std::nullopt;
    }
    if (caller.isCancelled() || state->generation != mine) {
        state->cleanUp();
        co_return std::nullopt;
    }

    const QString extension = vaultItemExtension(item);
    std::shared_ptr<VaultReader> reader;
    try {
        reader = VaultReader::open(descriptor->url, descriptor->key, descriptor->identifier);
    } catch (...) {
    }
    // The descriptor carries the key, which is needed only to open the reader, so it is dropped
    // before the long wait.
    descriptor.reset();
    if (!reader) {
        state->cleanUp();
        co_return std::nullopt;
    }
    auto loader = std::make_shared<PrivateCoverLoader>(reader, contentType(extension));
    state->activeLoader = loader;
    CancellationToken generator;
    state->activeGenerator = generator;

    AssetImageRequest request;
    request.seconds = frameTime(item.duration);
    request.maximumSize = QSize(640, 360);
    request.deadline = std::chrono::milliseconds(state->timeoutMs);
    request.resourceLoader = loader;
    request.resourceAddress = coverAddress(extension);

    // The time-out cancels the reader and the generation from the GUI thread.
    auto timeout = std::make_unique<QTimer>();
    timeout->setSingleShot(true);
    QObject::connect(timeout.get(), &QTimer::timeout, [reader, generator] {
        reader->cancel();
        generator.cancel();
    });
    timeout->start(state->timeoutMs);
    // So does the caller going away (a card that left the screen): the next one waits for this.
    const auto abandoned = caller.onCancel([reader, generator] {
        reader->cancel();
        generator.cancel();
    });

    // The request is captured by value and shares ownership of the loader, which keeps the reader
    // alive for the worker. Exceptions become an empty result, so awaiting the future does not
    // throw them into the coroutine before it has cleaned up.
    QFuture<std::optional<QImage>> running = QtConcurrent::run([request, generator]() -> std::optional<QImage> {
        try {
            return AssetImageGenerator::generate(request, generator);
        } catch (...) {
            return std::nullopt;
        }
    });
    std::optional<QImage> frame = co_await running;

    timeout.reset();
    reader->cancel();
    // Done before the result is judged, so a failed or outdated generation frees the slot too.
    state->cleanUp();
    // The generation is compared again because a reset may have come while the worker ran; storing
    // the frame then would put an old picture into the emptied cache.
    if (!frame || frame->isNull() || caller.isCancelled() || state->generation != mine) {
        co_return std::nullopt;
    }
    state->insert(key, *frame);
    co_return *frame;
}

} // namespace quorvel
