/*
 * Holds the vault file format's building blocks (header JSON, nonces, size rule) and the entry
 * points that feed plain bytes to the shared writer, writeFile. Encrypting pulls them from a file
 * descriptor and re-encrypting from a VaultReader; each wraps its origin in a callback that fills
 * a buffer for a given offset and length. The callback must deliver exactly the bytes asked for or
 * throw, because the header already states the total length. The overloads taking a
 * VaultCancellation merely adapt it to the callback form.
 */
#include "vault/VaultFile.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"
#include "vault/FileIO.h"
#include "vault/VaultCancellation.h"
#include "vault/VaultError.h"
#include "vault/VaultFileHeader.h"
#include "vault/VaultFileWriting.h"
#include "vault/VaultReader.h"

#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

QByteArray VaultFileHeader::encoded() const
{
    return PersistedJson::toBytes(QJsonObject{
        {QStringLiteral("version"), PersistedJson::encodeInt64(version)},
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("length"), PersistedJson::encodeInt64(qint64(length))},
        {QStringLiteral("wrappedKey"), PersistedJson::encodeData(wrappedKey)},
    });
}

// Only the sign of the length is judged here; the version and the wrapped key are handed on as
// read.
VaultFileHeader VaultFileHeader::decode(const QByteArray& json)
{
    using namespace libraryjson;
    const std::optional<QJsonObject> o = PersistedJson::objectFromBytes(json);
    if (!o) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("The data isn't valid JSON."));
    }
    VaultFileHeader header;
    header.version = requireInt64(*o, QStringLiteral("version"));
    header.id = requireUuid(*o, QStringLiteral("id"));
    const qint64 length = requireInt64(*o, QStringLiteral("length"));
    // Checked before the cast, which would turn -1 into 2^64 - 1.
    if (length < 0) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Number does not fit in UInt64 for key \"length\"."));
    }
    header.length = quint64(length);
    header.wrappedKey = requireData(*o, QStringLiteral("wrappedKey"));
    return header;
}

namespace VaultFile {

using namespace vaultio;

const QByteArray& magic()
{
    static const QByteArray value = QByteArrayLiteral("SRKFILE1");
    return value;
}

const QByteArray& headerNonce()
{
    // The literal macro takes its size from the array, so the embedded zeros count: 4 + 8 = 12
    // bytes, the GCM nonce size. A fixed nonce is acceptable because every file gets a new file
    // key, which seals just one header.
    static const QByteArray value = QByteArrayLiteral("QVHD\0\0\0\0\0\0\0\1");
    return value;
}

QByteArray bigEndian64(quint64 value)
{
    QByteArray out(8, Qt::Uninitialized);
    // Fills from the last byte backwards, lowest byte first: 258 puts 2 in out[7] and 1 in out[6],
    // and the rest become 0.
    for (int i = 7; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
    return out;
}

QByteArray chunkNonce(quint64 index)
{
    // Four prefix bytes and eight index bytes make 12, so no two chunks under one file key share a
    // nonce.
    return QByteArrayLiteral("QVCK") + bigEndian64(index);
}

// The 32 covers the magic, the header length field and the header tag (8 + 8 + 16). With H = 200
// and L = 1,048,577 the division rounds up to 2 chunks, giving 32 + 200 + 1,048,577 + 32 =
// 1,048,841. An empty file has no chunks and takes 32 + H.
quint64 expectedFileSize(quint64 headerLength, quint64 plainLength)
{
    const quint64 chunks = (plainLength + quint64(chunkSize) - 1) / quint64(chunkSize);
    return 32 + headerLength + plainLength + 16 * chunks;
}

ReadBack writeEncryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                            const std::function<bool()>& cancelled, int sourceFd, bool fingerprint)
{
    return writeFile(
        length, destination, key, identifier, cancelled,
        [sourceFd](quint64 offset, unsigned char* buffer, size_t n) {
            // Reads at an explicit offset, so chunks sealed in parallel can share one descriptor
            // without disturbing each other's position. A short read means the source no longer
            // holds the promised length.
            if (preadFully(sourceFd, buffer, n, offset) != n) {
                throw VaultError(VaultError::io);
            }
        },
        fingerprint);
}

ReadBack writeEncryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                            const VaultCancellation& cancellation, int sourceFd, bool fingerprint)
{
    return writeEncryptedFile(length, destination, key, identifier,
                              [&cancellation] { return cancellation.isCancelled(); }, sourceFd, fingerprint);
}

void writeReencryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                          const std::function<bool()>& cancelled, VaultReader& source)
{
    writeFile(
        length, destination, key, identifier, cancelled,
        [&source](quint64 offset, unsigned char* buffer, size_t n) {
            // The piece is decrypted plain text, so it is wiped on both the short-read path and
            // the normal one.
            QByteArray piece = source.read(offset, qint64(n));
            if (size_t(piece.size()) != n) {
                wipe(piece);
                throw VaultError(VaultError::io);
            }
            std::copy(piece.cbegin(), piece.cend(), buffer);
            wipe(piece);
        },
        false);
}

void writeReencryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                          const VaultCancellation& cancellation, VaultReader& source)
{
    writeReencryptedFile(length, destination, key, identifier, [&cancellation] { return cancellation.isCancelled(); },
                         source);
}

void encrypt(const QString& source, const QString& destination, const VaultKey& key, const QUuid& identifier,
             const std::function<bool()>& cancelled)
{
    if (!isUsablePath(source) || !isUsablePath(destination)) {
        throw VaultError(VaultError::invalidFormat);
    }
    Fd in(::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        throw lastError("open");
    }
    const off_t size = ::lseek(in.fd, 0, SEEK_END);
    if (size < 0 || ::lseek(in.fd, 0, SEEK_SET) < 0) {
        throw lastError("lseek");
    }
    // Refuses an oversized source before any destination is created.
    if (quint64(size) > maximumLength) {
        throw VaultError(VaultError::invalidFormat);
    }
    writeEncryptedFile(quint64(size), destination, key, identifier, cancelled, in.fd);
    // Measures the source again, because bytes appended during the copy would be missing from the
    // output without any read failing.
    const off_t after = ::lseek(in.fd, 0, SEEK_END);
    if (after < 0 || after != size) {
        // Saved before unlink, which may overwrite errno. The writer has already finished, so its
        // own cleanup no longer applies and the destination must be removed here.
        const std::system_error seekError = lastError("lseek");
        ::unlink(nativePath(destination).constData());
        // A failed seek keeps its system error; a changed size is reported as io.
        if (after < 0) {
            throw seekError;
        }
        throw VaultError(VaultError::io);
    }
}

void reencrypt(VaultReader& reader, const QString& destination, const VaultKey& key, const QUuid& identifier,
               const std::function<bool()>& cancelled)
{
    // Plain bytes pass through memory only, and the result gets its own file key, wrapped under
    // the given key and identifier.
    writeReencryptedFile(reader.length(), destination, key, identifier, cancelled, reader);
}

} // namespace VaultFile

} // namespace quorvel
