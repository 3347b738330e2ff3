#pragma once
// The encrypted vault file format ("SRKFILE1") and its two writers. All integers big-endian;
// H = header length, L = plain length, N = ceil(L / 1 MiB):
//   0        8   magic "SRKFILE1"
//   8        8   H (1 ... 65536)
//   16       H   header JSON {"version":1,"id":UUID,"length":L,"wrappedKey":Base64(60 bytes)}
//   16+H     16  header tag: GCM tag of nothing under the file key, header nonce, AAD = bytes 0..16+H-1
//   32+H     ... N chunk records: ciphertext of up to 1 MiB, then its 16-byte tag; record i's
//                nonce is the chunk prefix + i (u64), its AAD the header bytes + i (u64)
// The file key is new for every file and is sealed (VaultCrypto) under the wrapping key with
// the identifier's upper-case text as context.

#include "data/MediaContentFingerprint.h"
#include "vault/VaultCrypto.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class VaultReader;
class VaultCancellation;

namespace VaultFile {

constexpr qint64 chunkSize = 1'048'576;
constexpr quint64 maximumLength = quint64(1) << 50;
constexpr quint64 maximumHeaderLength = 65'536;

const QByteArray& magic();
// Fixed for every file; the header nonce's first four bytes differ from the chunk prefix.
const QByteArray& headerNonce();
QByteArray chunkNonce(quint64 index);
QByteArray bigEndian64(quint64 value);
// The size of a valid file with header length H and plain length L.
quint64 expectedFileSize(quint64 headerLength, quint64 plainLength);

// Paths must be absolute (VaultError::invalidFormat otherwise). `cancelled` is asked before
// starting, before each chunk, before syncing and before each read-back step, from several
// threads at once (the chunks are sealed and read back in parallel).
void encrypt(const QString& source, const QString& destination, const VaultKey& key, const QUuid& identifier,
             const std::function<bool()>& cancelled);
void reencrypt(VaultReader& reader, const QString& destination, const VaultKey& key, const QUuid& identifier,
               const std::function<bool()>& cancelled);

// What the read-back of a written file proved: the plain length its header holds and, when
// asked for, the fingerprint (SHA-256) of every plain byte as read back.
struct ReadBack {
    quint64 length = 0;
    std::optional<MediaContentFingerprint> fingerprint;
};

// The writers behind encrypt and reencrypt. The destination is created exclusively (never
// following a link, mode 0600; VaultError::io when that fails), synced, read back completely
// with readers that expect `identifier`, and removed again on any failure after its creation.
// The stages (read, seal, write, sync, read back, hash) overlap on threads of the call's own
// and all end before it returns; see VaultFileWriting.h. `cancelled` is called from them.
ReadBack writeEncryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                            const std::function<bool()>& cancelled, int sourceFd, bool fingerprint = false);
ReadBack writeEncryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                            const VaultCancellation& cancellation, int sourceFd, bool fingerprint = false);
void writeReencryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                          const std::function<bool()>& cancelled, VaultReader& source);
void writeReencryptedFile(quint64 length, const QString& destination, const VaultKey& key, const QUuid& identifier,
                          const VaultCancellation& cancellation, VaultReader& source);

} // namespace VaultFile

} // namespace quorvel
