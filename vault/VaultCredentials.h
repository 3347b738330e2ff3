#pragma once
// The vault's key hierarchy: one random master key, wrapped once under a key derived from the
// password (PBKDF2-HMAC-SHA256) and once under a random recovery key that the user keeps as
// the recovery code. The record is immutable; every change returns a new one.

#include "platform/StrictBase64.h"
#include "vault/VaultCrypto.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvel {

struct VaultCredentials {
    static constexpr quint32 defaultRounds = 600'000;
    static constexpr quint32 maximumRounds = 2'000'000;
    static constexpr qsizetype saltSize = 32;
    static constexpr qsizetype wrappedKeySize = 60;
    static constexpr qsizetype maximumPasswordBytes = 4096;
    static constexpr qsizetype minimumPasswordLength = 6;

    qint64 version = 1;
    quint32 rounds = defaultRounds;
    QByteArray salt;
    QByteArray passwordKey; // master key sealed under the password key
    QByteArray recoveryKey; // master key sealed under the recovery key

    struct Created;
    struct Rotated;

    // A new master key and record for the password; the recovery code is shown once.
    static Created create(const QString& password);
    VaultKey unlock(const QString& password) const;
    VaultKey recover(const QString& code) const;
    VaultCredentials changingPassword(const QString& newPassword, const VaultKey& key) const;
    Rotated rotatingRecoveryCode(const VaultKey& key) const;

    // VaultError::invalidFormat unless every field lies in its range.
    void validate() const;

    QJsonObject toJson() const;
    QByteArray encoded() const;
    // Throws JsonDecodingError for a missing key or a wrong type.
    static VaultCredentials fromJson(const QJsonObject& object);
    static VaultCredentials decode(const QByteArray& bytes);

    // The 19-byte associated data of both wraps of the master key.
    static const QByteArray& keyWrapLabel();

    // Password key; with `checkStrength` a password under 6 user-perceived characters is weak.
    // Over 4096 UTF-8 bytes is weak in any case.
    static VaultKey derivePasswordKey(const QString& password, const QByteArray& salt, quint32 rounds,
                                      bool checkStrength);

    friend bool operator==(const VaultCredentials&, const VaultCredentials&) = default;
};

struct VaultCredentials::Created {
    VaultCredentials credentials;
    VaultKey key;
    QString recoveryCode;
};

struct VaultCredentials::Rotated {
    VaultCredentials credentials;
    QString code;
};

} // namespace quorvel
