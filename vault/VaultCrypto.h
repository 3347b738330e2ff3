#pragma once
// The vault's one sealing primitive (AES-256-GCM, random 12-byte nonce, output nonce |
// ciphertext | tag), its 256-bit key type and the secure random generator.

#include <QByteArray>

#include <array>
#include <cstddef>
#include <optional>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace quorvel {

// Overwrites the bytes with zeros (the buffer must not be shared with another QByteArray).
void wipe(QByteArray& bytes);

// n bytes from the secure random generator; a failing generator is VaultError::io.
QByteArray randomBytes(qsizetype count);

// A 256-bit key. Its bytes are wiped when it is dropped.
class VaultKey {
public:
    static constexpr std::size_t size = 32;

    // A new random key (VaultError::io when the generator fails).
    static VaultKey random();
    // Exactly 32 bytes, else nothing.
    static std::optional<VaultKey> fromBytes(const QByteArray& bytes);

    VaultKey(const VaultKey& other) = default;
    VaultKey& operator=(const VaultKey& other) = default;
    ~VaultKey();

    const unsigned char* data() const { return m_bytes.data(); }
    // A copy of the raw bytes; the caller wipes it when done.
    QByteArray bytes() const;

    friend bool operator==(const VaultKey& a, const VaultKey& b);

private:
    VaultKey() = default;
    std::array<unsigned char, size> m_bytes {};
};

namespace VaultCrypto {

constexpr qsizetype nonceSize = 12;
constexpr qsizetype tagSize = 16;

// Throws VaultError::io when the nonce cannot be drawn, std::runtime_error when the cipher fails.
QByteArray seal(const QByteArray& data, const VaultKey& key, const QByteArray& context);
// Every failure (a box under 28 bytes included) is VaultError::authentication.
QByteArray open(const QByteArray& box, const VaultKey& key, const QByteArray& context);

} // namespace VaultCrypto

// AES-256-GCM with a caller-given nonce, for the file format's chunks and header tag. One
// cipher context is kept and reused; not thread-safe.
class GcmCipher {
public:
    GcmCipher();
    ~GcmCipher();
    GcmCipher(const GcmCipher&) = delete;
    GcmCipher& operator=(const GcmCipher&) = delete;

    // Writes `length` ciphertext bytes to `out` and 16 bytes to `tag`. False when the cipher fails.
    bool seal(const VaultKey& key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
              const unsigned char* in, std::size_t length, unsigned char* out, unsigned char* tag);
    // False when the tag does not verify or the cipher fails.
    bool open(const VaultKey& key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
              const unsigned char* in, std::size_t length, const unsigned char* tag, unsigned char* out);

private:
    EVP_CIPHER_CTX* m_ctx;
};

} // namespace quorvel
