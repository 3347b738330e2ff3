#pragma once
// Random-access decrypting reader of one "SRKFILE1" vault file. Safe to share between
// threads: reads, cancel() and destruction take the reader's lock. Exactly one decrypted
// chunk is cached; a chunk that fails to read or authenticate revokes the reader for good.

#include "vault/VaultCrypto.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

class VaultReader {
public:
    static constexpr qint64 maximumRead = 1'048'576;

    // Opens the file and proves its header under `key` (the key that wraps the file key).
    // Errors: std::system_error (opening or reading), VaultError::invalidFormat,
    // JsonDecodingError, VaultError::authentication (wrong key or identifier),
    // CipherAuthenticationError (header tag).
    VaultReader(const QString& path, const VaultKey& key, const std::optional<QUuid>& expectedIdentifier);
    static std::shared_ptr<VaultReader> open(const QString& path, const VaultKey& key,
                                             const std::optional<QUuid>& expectedIdentifier);
    ~VaultReader();
    VaultReader(const VaultReader&) = delete;
    VaultReader& operator=(const VaultReader&) = delete;

    quint64 length() const { return m_length; }
    QUuid identifier() const { return m_identifier; }

    // At most `count`, at most 1 MiB, never past the end. VaultError::cancelled when revoked,
    // invalidRange for an offset past the end or a negative count, authentication (and the
    // reader is revoked) for a chunk that cannot be read or does not authenticate.
    QByteArray read(quint64 offset, qint64 count);
    qsizetype cachedByteCount() const;
    // Reads the whole file and discards it; throws the first failure.
    void verify();
    void cancel();

private:
    void revokeLocked();

    quint64 m_length = 0;
    QUuid m_identifier;
    mutable std::mutex m_lock;
    int m_fd = -1;
    std::optional<VaultKey> m_key;
    QByteArray m_prefix;
    quint64 m_dataOffset = 0;
    std::vector<unsigned char> m_cache; // grows to the largest chunk read, then reused
    size_t m_cacheSize = 0;
    std::optional<quint64> m_cacheIndex;
    bool m_revoked = false;
    std::vector<unsigned char> m_sealed;
    std::unique_ptr<GcmCipher> m_cipher;
};

} // namespace quorvel
