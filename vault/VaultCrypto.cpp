/*
 * Wraps OpenSSL's AES-256-GCM for the rest of the vault code. VaultKey holds the raw key and
 * clears it on destruction, GcmCipher runs one sealing or opening at a time on a context it keeps,
 * and the VaultCrypto functions build self-contained boxes on top of both. A box carries its own
 * random nonce in front and its tag behind, so opening needs only the key and the same context
 * bytes. Failures of the random generator and of authentication surface as VaultError, while
 * GcmCipher itself reports plain false.
 */
#include "vault/VaultCrypto.h"

#include "vault/VaultError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace quorvel {

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        // OPENSSL_cleanse is used because a plain memset on a buffer about to die may be optimised
        // away. On a shared QByteArray, data() would detach first and the zeros would land in the
        // new copy, leaving the old bytes in memory.
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
}

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // A count of 0 gives an empty array without asking the generator.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1) {
        throw VaultError(VaultError::io);
    }
    return bytes;
}

VaultKey VaultKey::random()
{
    VaultKey key;
    if (RAND_bytes(key.m_bytes.data(), int(size)) != 1) {
        throw VaultError(VaultError::io);
    }
    return key;
}

std::optional<VaultKey> VaultKey::fromBytes(const QByteArray& bytes)
{
    // The size is checked before the copy, since m_bytes has room for exactly 32 bytes.
    if (bytes.size() != qsizetype(size)) {
        return std::nullopt;
    }
    VaultKey key;
    std::copy(bytes.cbegin(), bytes.cend(), key.m_bytes.begin());
    return key;
}

VaultKey::~VaultKey()
{
    OPENSSL_cleanse(m_bytes.data(), size);
}

QByteArray VaultKey::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), qsizetype(size));
}

bool operator==(const VaultKey& a, const VaultKey& b)
{
    // Compares in constant time, so the duration does not tell how many leading bytes match.
    return CRYPTO_memcmp(a.m_bytes.data(), b.m_bytes.data(), VaultKey::size) == 0;
}

GcmCipher::GcmCipher() : m_ctx(EVP_CIPHER_CTX_new())
{
    if (!m_ctx) {
        throw std::bad_alloc();
    }
}

GcmCipher::~GcmCipher()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

bool GcmCipher::seal(const VaultKey& key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
                     const unsigned char* in, std::size_t length, unsigned char* out, unsigned char* tag)
{
    // The EVP update calls take int lengths, so a larger size would be cut by the casts below.
    if (aadLength > INT_MAX || length > INT_MAX) {
        return false;
    }
    int n = 0;
    // The order matters: choose the cipher, set the nonce length, and only then give key and
    // nonce. Starting over with the cipher also resets the context, which lets one object serve
    // many chunks.
    if (EVP_EncryptInit_ex(m_ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_IVLEN, int(VaultCrypto::nonceSize), nullptr) != 1
        || EVP_EncryptInit_ex(m_ctx, nullptr, nullptr, key.data(), nonce) != 1) {
        return false;
    }
    // A null output pointer marks the input as associated data: it is authenticated but not
    // encrypted, and must come before the data itself.
    if (aadLength > 0 && EVP_EncryptUpdate(m_ctx, nullptr, &n, aad, int(aadLength)) != 1) {
        return false;
    }
    if (length > 0 && EVP_EncryptUpdate(m_ctx, out, &n, in, int(length)) != 1) {
        return false;
    }
    // GCM's final step writes no further bytes, so `out` needs room for just `length`. The tag
    // exists only after it.
    if (EVP_EncryptFinal_ex(m_ctx, out + length, &n) != 1
        || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_GET_TAG, int(VaultCrypto::tagSize), tag) != 1) {
        return false;
    }
    return true;
}

bool GcmCipher::open(const VaultKey& key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
                     const unsigned char* in, std::size_t length, const unsigned char* tag, unsigned char* out)
{
    if (aadLength > INT_MAX || length > INT_MAX) {
        return false;
    }
    int n = 0;
    if (EVP_DecryptInit_ex(m_ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_IVLEN, int(VaultCrypto::nonceSize), nullptr) != 1
        || EVP_DecryptInit_ex(m_ctx, nullptr, nullptr, key.data(), nonce) != 1) {
        return false;
    }
    if (aadLength > 0 && EVP_DecryptUpdate(m_ctx, nullptr, &n, aad, int(aadLength)) != 1) {
        return false;
    }
    // Plain bytes reach `out` before the tag has been checked, so a caller must discard them when
    // the result is false.
    if (length > 0 && EVP_DecryptUpdate(m_ctx, out, &n, in, int(length)) != 1) {
        return false;
    }
    if (EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_TAG, int(VaultCrypto::tagSize), const_cast<unsigned char*>(tag)) != 1) {
        return false;
    }
    // The tag comparison happens here, which is why the expected tag has to be set beforehand.
    return EVP_DecryptFinal_ex(m_ctx, out + length, &n) == 1;
}

namespace VaultCrypto {

QByteArray seal(const QByteArray& data, const VaultKey& key, const QByteArray& context)
{
    const QByteArray nonce = randomBytes(nonceSize);
    // Sealing a 32-byte key gives 12 + 32 + 16 = 60 bytes.
    QByteArray box(nonceSize + data.size() + tagSize, Qt::Uninitialized);
    std::copy(nonce.cbegin(), nonce.cend(), box.begin());
    auto* base = reinterpret_cast<unsigned char*>(box.data());
    GcmCipher cipher;
    if (!cipher.seal(key, base, reinterpret_cast<const unsigned char*>(context.constData()), size_t(context.size()),
                     reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), base + nonceSize,
                     base + nonceSize + data.size())) {
        throw std::runtime_error("AES-GCM sealing failed");
    }
    return box;
}

QByteArray open(const QByteArray& box, const VaultKey& key, const QByteArray& context)
{
    if (box.size() < nonceSize + tagSize) {
        throw VaultError(VaultError::authentication);
    }
    // The smallest accepted box, 28 bytes, leaves length 0: an empty plain text whose tag is still
    // checked.
    const qsizetype length = box.size() - nonceSize - tagSize;
    const auto* base = reinterpret_cast<const unsigned char*>(box.constData());
    QByteArray plain(length, Qt::Uninitialized);
    GcmCipher cipher;
    if (!cipher.open(key, base, reinterpret_cast<const unsigned char*>(context.constData()), size_t(context.size()),
                     base + nonceSize, size_t(length), base + nonceSize + length,
                     reinterpret_cast<unsigned char*>(plain.data()))) {
        // Clears whatever unverified plain text the cipher wrote before the failure.
        wipe(plain);
        throw VaultError(VaultError::authentication);
    }
    return plain;
}

} // namespace VaultCrypto

} // namespace quorvel
