/*
 * Turns asynchronous QtKeychain jobs into blocking reads and writes of the whole connection list.
 * Nothing is cached: connections() reads and decodes the item anew, and save() overwrites it, so
 * changing one connection means loading, editing and saving the full list.
 */
#include "webdav/WebDAVConnectionStore.h"

#include "data/JsonDecodingError.h"
#include "platform/BundleInfo.h"
#include "platform/PersistedJson.h"

#include <QEventLoop>
#include <QJsonArray>

#include <qt6keychain/keychain.h>

namespace quorvel {

namespace {

void runJob(QKeychain::Job& job)
{
    // The callers keep the job on the stack and read its error and data after this returns, so it
    // must not delete itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    // If the signal arrives during start(), quit() has no running loop to end, and exec() would
    // then wait forever.
    if (!finished) {
        // Timers and other events still run during the wait, so other code can be entered before
        // this returns.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

} // namespace

WebDAVConnectionStore::WebDAVConnectionStore()
{
    const QString identifier = BundleInfo::bundleIdentifier();
    m_service = (identifier.isEmpty() ? QStringLiteral("com.ploxa.quorvel.player") : identifier) + QStringLiteral(".webdav");
}

QList<WebDAVConnection> WebDAVConnectionStore::connections() const
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(account);
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound) {
        return {};
    }
    if (job.error() != QKeychain::NoError) {
        throw StoreError(StoreError::Kind::unavailable);
    }
    const auto array = PersistedJson::arrayFromBytes(job.binaryData());
    if (!array) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("The given data was not valid JSON."));
    }
    QList<WebDAVConnection> result;
    result.reserve(array->size());
    for (const auto& value : *array) {
        // One refused element throws out of the loop, so the caller gets the full list or none of
        // it.
        result.append(WebDAVConnection::fromJson(value));
    }
    return result;
}

void WebDAVConnectionStore::save(const QList<WebDAVConnection>& connections) const
{
    QJsonArray array;
    for (const auto& connection : connections) {
        array.append(connection.toJson());
    }
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(account);
    job.setBinaryData(PersistedJson::toBytes(array));
    runJob(job);
    if (job.error() != QKeychain::NoError) {
        throw StoreError(StoreError::Kind::unavailable);
    }
}

} // namespace quorvel
