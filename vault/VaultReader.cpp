/*
 * Opens a sealed vault file and serves plain bytes from any offset. The constructor checks the
 * header, unwraps the file's key and keeps what each chunk needs; read then opens chunks one at a
 * time and copies from a cache that holds a single chunk. One mutex guards the key, the cache and
 * the descriptor, which all go together in revokeLocked, on cancel, on destruction or after a
 * chunk that fails to open. Revocation is final: later reads throw cancelled.
 */
#include "vault/VaultReader.h"

#include "platform/PersistedJson.h"
#include "vault/FileIO.h"
#include "vault/VaultError.h"
#include "vault/VaultFile.h"
#include "vault/VaultFileHeader.h"

#include <openssl/crypto.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

using namespace vaultio;

namespace {

// The most significant byte comes first: six zero bytes followed by 01 02 give 258.
quint64 readBigEndian64(const unsigned char* p)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// A sealed chunk is followed by its 16-byte tag. Only the last chunk can be shorter, so index *
// recordSize finds the start of every record.
constexpr quint64 recordSize = quint64(VaultFile::chunkSize) + 16;

} // namespace

std::shared_ptr<VaultReader> VaultReader::open(const QString& path, const VaultKey& key,
                                               const std::optional<QUuid>& expectedIdentifier)
{
    return std::make_shared<VaultReader>(path, key, expectedIdentifier);
}

VaultReader::VaultReader(const QString& path, const VaultKey& key, const std::optional<QUuid>& expectedIdentifier)
    : m_cipher(std::make_unique<GcmCipher>())
{
    Fd file(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        throw lastError("open");
    }
    const off_t size = ::lseek(file.fd, 0, SEEK_END);
    if (size < 0 || ::lseek(file.fd, 0, SEEK_SET) < 0) {
        throw lastError("lseek");
    }
    unsigned char start[16];
    if (readFully(file.fd, start, sizeof start) != sizeof start
        || QByteArray(reinterpret_cast<const char*>(start), 8) != VaultFile::magic()) {
        throw VaultError(VaultError::invalidFormat);
    }
    const quint64 headerLength = readBigEndian64(start + 8);
    // The length comes from bytes that are not authenticated yet, so it is bounded before it sizes
    // the allocation below.
    if (headerLength < 1 || headerLength > VaultFile::maximumHeaderLength) {
        throw VaultError(VaultError::invalidFormat);
    }
    QByteArray json(qsizetype(headerLength), Qt::Uninitialized);
    if (readFully(file.fd, reinterpret_cast<unsigned char*>(json.data()), size_t(headerLength)) != headerLength) {
        throw VaultError(VaultError::invalidFormat);
    }
    const VaultFileHeader header = VaultFileHeader::decode(json);
    if (header.version != 1 || header.length > VaultFile::maximumLength || header.wrappedKey.size() != 60) {
        throw VaultError(VaultError::invalidFormat);
    }
    // Compared before the key is used, so a file with another identifier is refused without an
    // attempt to unwrap.
    if (expectedIdentifier && *expectedIdentifier != header.id) {
        throw VaultError(VaultError::authentication);
    }
    QByteArray fileKeyBytes =
        VaultCrypto::open(header.wrappedKey, key, PersistedJson::uuidString(header.id).toLatin1());
    std::optional<VaultKey> fileKey = VaultKey::fromBytes(fileKeyBytes);
    // fileKey now holds the key, so the plain bytes are wiped before any of the following checks
    // can throw.
    wipe(fileKeyBytes);
    if (!fileKey) {
        throw VaultError(VaultError::authentication);
    }
    unsigned char tag[16];
    if (readFully(file.fd, tag, sizeof tag) != sizeof tag) {
        throw VaultError(VaultError::invalidFormat);
    }
    // The tag covers the 16 start bytes and the JSON as read from the file, not a re-encoded
    // header. There is no ciphertext, so this call only authenticates.
    const QByteArray prefix = QByteArray(reinterpret_cast<const char*>(start), 16) + json;
    if (!m_cipher->open(*fileKey, reinterpret_cast<const unsigned char*>(VaultFile::headerNonce().constData()),
                        reinterpret_cast<const unsigned char*>(prefix.constData()), size_t(prefix.size()), nullptr, 0,
                        tag, nullptr)) {
        throw CipherAuthenticationError();
    }
    // Checked after the tag, when header.length can be relied on. It catches a file that is cut
    // short or has bytes added; the content of the chunks is not looked at until read or verify.
    if (quint64(size) != VaultFile::expectedFileSize(headerLength, header.length)) {
        throw VaultError(VaultError::invalidFormat);
    }
    // Members are set only once every check has passed, as a throwing constructor runs no
    // destructor. From here revokeLocked closes the descriptor, and file must no longer refer to
    // it.
    m_fd = file.fd;
    file.fd = -1;
    m_key = *fileKey;
    m_prefix = prefix + VaultFile::bigEndian64(0);
    // 16 start bytes, the header and its 16-byte tag come before the first chunk: a header of 200
    // bytes puts it at 232.
    m_dataOffset = 32 + headerLength;
    m_length = header.length;
    m_identifier = header.id;
}

VaultReader::~VaultReader()
{
    std::lock_guard guard(m_lock);
    revokeLocked();
}

// The caller must hold m_lock. It can run more than once, as when cancel is followed by
// destruction: the cache is then empty and m_fd is -1. The buffer is wiped before it is released.
void VaultReader::revokeLocked()
{
    m_revoked = true;
    m_key.reset();
    if (!m_cache.empty()) {
        OPENSSL_cleanse(m_cache.data(), m_cache.size());
    }
    m_cache.clear();
    m_cache.shrink_to_fit();
    m_cacheSize = 0;
    m_cacheIndex.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Waits for a read that is under way; it does not interrupt it.
void VaultReader::cancel()
{
    std::lock_guard guard(m_lock);
    revokeLocked();
}

qsizetype VaultReader::cachedByteCount() const
{
    std::lock_guard guard(m_lock);
    return qsizetype(m_cacheSize);
}

QByteArray VaultReader::read(quint64 offset, qint64 count)
{
    std::lock_guard guard(m_lock);
    if (m_revoked || !m_key) {
        throw VaultError(VaultError::cancelled);
    }
    if (offset > m_length || count < 0) {
        throw VaultError(VaultError::invalidRange);
    }
    // A read may return fewer bytes than asked for. With chunks of 100 bytes, say, and a length of
    // 250, read(180, 100) wants 70: 20 from chunk 1, then 50 from chunk 2. An offset equal to the
    // length gives an empty result.
    const quint64 wanted = std::min<quint64>({quint64(count), m_length - offset, quint64(maximumRead)});
    QByteArray result(qsizetype(wanted), Qt::Uninitialized);
    quint64 filled = 0;
    quint64 position = offset;
    const qsizetype headerBytes = m_prefix.size() - 8;
    while (filled < wanted) {
        const quint64 index = position / quint64(VaultFile::chunkSize);
        const quint64 within = position % quint64(VaultFile::chunkSize);
        if (m_cacheIndex != index) {
            // Cleared before the buffer is touched, so the index never names a chunk that is only
            // partly replaced.
            m_cacheIndex.reset();
            const size_t plainSize = size_t(std::min<quint64>(m_length - index * quint64(VaultFile::chunkSize),
                                                              quint64(VaultFile::chunkSize)));
            // The next chunk is decrypted over the one it replaces, which overwrites the old
            // plaintext without a pass of its own (a wipe of every MiB cost a tenth of a
            // read); only what the new chunk does not cover is wiped. A failure revokes the
            // reader, which wipes the whole buffer.
            if (m_cache.size() < plainSize) {
                // Growing may move the data to new memory and free the old block, so the plaintext
                // is wiped first.
                if (!m_cache.empty()) {
                    OPENSSL_cleanse(m_cache.data(), m_cache.size());
                }
                m_cache.resize(plainSize);
            } else if (m_cacheSize > plainSize) {
                OPENSSL_cleanse(m_cache.data() + plainSize, m_cacheSize - plainSize);
            }
            m_cacheSize = 0;
            bool ok = false;
            try {
                m_sealed.resize(plainSize + 16);
                const size_t got = preadFully(m_fd, m_sealed.data(), m_sealed.size(), m_dataOffset + index * recordSize);
                if (got == m_sealed.size()) {
                    const QByteArray nonce = VaultFile::chunkNonce(index);
                    // The chunk's index replaces the last 8 bytes of the authenticated prefix.
                    // This ties each chunk to its header and its place, so a chunk moved elsewhere
                    // fails to open.
                    m_prefix.replace(headerBytes, 8, VaultFile::bigEndian64(index));
                    ok = m_cipher->open(*m_key, reinterpret_cast<const unsigned char*>(nonce.constData()),
                                        reinterpret_cast<const unsigned char*>(m_prefix.constData()),
                                        size_t(m_prefix.size()), m_sealed.data(), plainSize,
                                        m_sealed.data() + plainSize, m_cache.data());
                }
            } catch (...) {
                ok = false;
            }
            // A short read, an exception and a failed tag all end here. The result is wiped too,
            // as it may already hold plaintext from earlier chunks.
            if (!ok) {
                revokeLocked();
                if (!result.isEmpty()) {
                    OPENSSL_cleanse(result.data(), size_t(result.size()));
                }
                throw VaultError(VaultError::authentication);
            }
            m_cacheSize = plainSize;
            m_cacheIndex = index;
        }
        const quint64 n = std::min<quint64>(quint64(m_cacheSize) - within, wanted - filled);
        std::memcpy(result.data() + filled, m_cache.data() + within, size_t(n));
        filled += n;
        position += n;
    }
    return result;
}

// Reads the whole file through read, so each chunk is authenticated and the first bad one revokes
// the reader. The lock is taken for each piece, so cancel can come in between; the next read then
// throws.
void VaultReader::verify()
{
    quint64 offset = 0;
    while (offset < m_length) {
        QByteArray piece = read(offset, maximumRead);
        offset += quint64(piece.size());
        wipe(piece);
    }
}

} // namespace quorvel
