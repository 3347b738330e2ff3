/*
 * Maps random addresses to a vault file with its key and identifier, and opens a reader when the
 * engine asks for one. Registering adds the entry, opening looks it up and remembers the reader
 * weakly, and revoking drops the entries and cancels the readers still alive.
 */
#include "app/private/VaultStreams.h"

#include "app/private/VaultItemExtension.h"
#include "platform/ThreadCheck.h"
#include "vault/VaultReader.h"

#include <algorithm>

namespace quorvel {

std::uint64_t VaultStreams::Input::length() const { return m_reader->length(); }

std::optional<QByteArray> VaultStreams::Input::readAt(std::uint64_t offset, std::uint64_t count)
{
    // A request for 3,000,000 bytes is cut to 1,048,576, so callers must accept short answers; the
    // cap also keeps the cast in range.
    const auto capped = static_cast<qint64>(std::min(count, maximumRead));
    try {
        return m_reader->read(offset, capped);
    } catch (...) {
        // Reader exceptions stop here, so the engine sees a failed read instead.
        return std::nullopt;
    }
}

void VaultStreams::Input::close() { m_reader->cancel(); }

QUrl VaultStreams::registerStream(const QString& file, const VaultKey& key, const std::optional<QUuid>& identifier,
                                     const QString& extension)
{
    requireMainThread("VaultStreams::registerStream");
    QString address = QStringLiteral("skvault://") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString cleaned = cleanExtension(extension);
    if (!cleaned.isEmpty()) {
        address += QLatin1Char('.') + cleaned;
    }
    // The engine hands libmpv the encoded form (QUrl writes the host in lower case).
    const QUrl url(address);
    std::lock_guard guard(m_lock);
    // Keyed by the encoded form because openStream() compares the whole string, and the upper-case
    // address built above would not match.
    m_sources.insert(url.toString(QUrl::FullyEncoded), Source{file, key, identifier});
    return url;
}

std::shared_ptr<MPVReadStream> VaultStreams::openStream(const QString& address)
{
    std::lock_guard guard(m_lock);
    const auto found = m_sources.constFind(address);
    if (found == m_sources.constEnd()) {
        return nullptr;
    }
    std::shared_ptr<VaultReader> reader;
    try {
        reader = VaultReader::open(found->file, found->key, found->identifier);
    } catch (...) {
        return nullptr;
    }
    // Pruned at each open, so ended streams don't pile up until a revoke.
    std::erase_if(m_readers, [](const std::weak_ptr<VaultReader>& entry) { return entry.expired(); });
    m_readers.push_back(reader);
    return std::make_shared<Input>(std::move(reader));
}

// Takes no lock itself: m_lock is not recursive.
void VaultStreams::revokeAllStreams()
{
    m_sources.clear();
    for (const std::weak_ptr<VaultReader>& entry : m_readers) {
        if (const std::shared_ptr<VaultReader> reader = entry.lock()) {
            reader->cancel();
        }
    }
    m_readers.clear();
}

qsizetype VaultStreams::sourceCountForTesting()
{
    std::lock_guard guard(m_lock);
    return m_sources.size();
}

qsizetype VaultStreams::liveReaderCountForTesting()
{
    std::lock_guard guard(m_lock);
    return std::count_if(m_readers.begin(), m_readers.end(),
                         [](const std::weak_ptr<VaultReader>& entry) { return !entry.expired(); });
}

} // namespace quorvel
