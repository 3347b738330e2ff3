/*
 * Creates, opens and rewrites the record that holds the master key in two sealed copies. Creation
 * seals one fresh key under both the password key and the recovery key; unlocking and recovery
 * each validate the record, rebuild one of those keys and open its copy. The two change operations
 * take the master key already opened and replace a single copy, so the key itself stays the same
 * and the other way in keeps working. Decoding checks form rather than the permitted ranges, which
 * is why each operation on an existing record validates first.
 */
#include "vault/VaultCredentials.h"

#include "data/CharacterCount.h"
#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"
#include "vault/VaultError.h"

#include <QJsonDocument>

#include <openssl/evp.h>

namespace quorvel {

namespace {

// Ties the password copy to its salt: 19 label bytes plus 32 salt bytes give 51 bytes of
// associated data. The recovery copy uses the label alone, so the two contexts differ and a box
// must be opened with the one it was sealed with.
QByteArray passwordContext(const QByteArray& salt)
{
    return VaultCredentials::keyWrapLabel() + salt;
}

VaultKey openMaster(const QByteArray& box, const VaultKey& key, const QByteArray& context)
{
    QByteArray plain = VaultCrypto::open(box, key, context);
    std::optional<VaultKey> master = VaultKey::fromBytes(plain);
    // Wiped before the check, so the plain bytes are cleared on the failing path too.
    wipe(plain);
    if (!master) {
        throw VaultError(VaultError::invalidFormat);
    }
    return *master;
}

} // namespace

const QByteArray& VaultCredentials::keyWrapLabel()
{
    static const QByteArray label = QByteArrayLiteral("Quorvel vault key 1");
    // sizeof counts the terminating zero, hence 20 - 1 = 19. The label is part of the associated
    // data, so changing it would leave existing records unopenable.
    static_assert(sizeof("Quorvel vault key 1") - 1 == 19);
    return label;
}

// Creation and password changes ask for the strength check; unlocking does not, so a short
// password on an existing record is still tried against it.
VaultKey VaultCredentials::derivePasswordKey(const QString& password, const QByteArray& salt, quint32 rounds,
                                             bool checkStrength)
{
    if (checkStrength && !userPerceivedLengthWithin(password, minimumPasswordLength, std::numeric_limits<qsizetype>::max())) {
        throw VaultError(VaultError::weakPassword);
    }
    QByteArray utf8 = password.toUtf8();
    // This limit counts UTF-8 bytes, not characters: 2048 two-byte letters make 4096 and pass,
    // 2049 make 4098 and are refused.
    if (utf8.size() > maximumPasswordBytes) {
        wipe(utf8);
        throw VaultError(VaultError::weakPassword);
    }
    QByteArray derived(VaultKey::size, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                                     int(rounds), EVP_sha256(), int(derived.size()),
                                     reinterpret_cast<unsigned char*>(derived.data()));
    wipe(utf8);
    if (ok != 1 || rounds > quint32(std::numeric_limits<int>::max())) {
        wipe(derived);
        throw VaultError(VaultError::authentication);
    }
    std::optional<VaultKey> key = VaultKey::fromBytes(derived);
    wipe(derived);
    return *key;
}

void VaultCredentials::validate() const
{
    // Both bounds on rounds are inclusive: 600,000 and 2,000,000 pass, 599,999 does not. Running
    // this before a derivation also caps the work a stored record can demand.
    if (version != 1 || rounds < defaultRounds || rounds > maximumRounds || salt.size() != saltSize
        || passwordKey.size() != wrappedKeySize || recoveryKey.size() != wrappedKeySize) {
        throw VaultError(VaultError::invalidFormat);
    }
}

VaultCredentials::Created VaultCredentials::create(const QString& password)
{
    VaultKey master = VaultKey::random();
    QByteArray recoveryBytes = randomBytes(32);
    const QByteArray salt = randomBytes(saltSize);
    // Derived before anything is sealed, so a weak password throws without producing a record.
    const VaultKey passwordKey = derivePasswordKey(password, salt, defaultRounds, true);
    const VaultKey recoveryKey = *VaultKey::fromBytes(recoveryBytes);
    QByteArray masterBytes = master.bytes();
    // Keeps the default version and rounds; the latter must match the count used for passwordKey
    // above, or unlock would derive another key.
    VaultCredentials credentials;
    credentials.salt = salt;
    credentials.passwordKey = VaultCrypto::seal(masterBytes, passwordKey, passwordContext(salt));
    credentials.recoveryKey = VaultCrypto::seal(masterBytes, recoveryKey, keyWrapLabel());
    wipe(masterBytes);
    // 32 bytes become 44 Base64 characters, which recover() decodes back to the same key.
    const QString code = QString::fromLatin1(recoveryBytes.toBase64());
    wipe(recoveryBytes);
    return Created{credentials, master, code};
}

VaultKey VaultCredentials::unlock(const QString& password) const
{
    validate();
    // Uses the rounds stored in the record, not the current default, since the copy opens only
    // under the key derived with the same count.
    const VaultKey key = derivePasswordKey(password, salt, rounds, false);
    return openMaster(passwordKey, key, passwordContext(salt));
}

VaultKey VaultCredentials::recover(const QString& code) const
{
    validate();
    // Surrounding whitespace is tolerated. Text that does not decode to exactly 32 bytes is an
    // authentication error, because the typed code is at fault and not the record.
    std::optional<QByteArray> bytes = strictBase64Decode(code.trimmed());
    if (!bytes || bytes->size() != 32) {
        if (bytes) {
            wipe(*bytes);
        }
        throw VaultError(VaultError::authentication);
    }
    const VaultKey key = *VaultKey::fromBytes(*bytes);
    wipe(*bytes);
    return openMaster(recoveryKey, key, keyWrapLabel());
}

// `key` must be this record's master key. It is not compared with the existing copies, so another
// key would leave the password and the recovery code opening different keys.
VaultCredentials VaultCredentials::changingPassword(const QString& newPassword, const VaultKey& key) const
{
    validate();
    const QByteArray newSalt = randomBytes(saltSize);
    const VaultKey derived = derivePasswordKey(newPassword, newSalt, defaultRounds, true);
    QByteArray keyBytes = key.bytes();
    VaultCredentials result = *this;
    result.version = 1;
    // Must follow the count used for the derivation above: a record at 1,000,000 rounds goes to
    // 600,000 here.
    result.rounds = defaultRounds;
    result.salt = newSalt;
    result.passwordKey = VaultCrypto::seal(keyBytes, derived, passwordContext(newSalt));
    wipe(keyBytes);
    return result;
}

// Salt, rounds and password copy are carried over, so the password still unlocks the result, while
// the previous code no longer opens its recovery copy. `key` must be the master key here too.
VaultCredentials::Rotated VaultCredentials::rotatingRecoveryCode(const VaultKey& key) const
{
    validate();
    QByteArray recoveryBytes = randomBytes(32);
    const VaultKey recoveryKeyValue = *VaultKey::fromBytes(recoveryBytes);
    QByteArray keyBytes = key.bytes();
    VaultCredentials result = *this;
    result.recoveryKey = VaultCrypto::seal(keyBytes, recoveryKeyValue, keyWrapLabel());
    wipe(keyBytes);
    const QString code = QString::fromLatin1(recoveryBytes.toBase64());
    wipe(recoveryBytes);
    return Rotated{result, code};
}

QJsonObject VaultCredentials::toJson() const
{
    return QJsonObject{
        {QStringLiteral("version"), PersistedJson::encodeInt64(version)},
        {QStringLiteral("rounds"), PersistedJson::encodeInt64(qint64(rounds))},
        {QStringLiteral("salt"), PersistedJson::encodeData(salt)},
        {QStringLiteral("passwordKey"), PersistedJson::encodeData(passwordKey)},
        {QStringLiteral("recoveryKey"), PersistedJson::encodeData(recoveryKey)},
    };
}

QByteArray VaultCredentials::encoded() const
{
    return PersistedJson::toBytes(toJson());
}

VaultCredentials VaultCredentials::fromJson(const QJsonObject& o)
{
    using namespace libraryjson;
    VaultCredentials c;
    c.version = requireInt64(o, QStringLiteral("version"));
    const qint64 rounds = requireInt64(o, QStringLiteral("rounds"));
    // Checked before narrowing, since 4,294,967,296 would otherwise wrap to 0.
    if (rounds < 0 || rounds > qint64(std::numeric_limits<quint32>::max())) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Number does not fit in UInt32 for key \"rounds\"."));
    }
    c.rounds = quint32(rounds);
    c.salt = requireData(o, QStringLiteral("salt"));
    c.passwordKey = requireData(o, QStringLiteral("passwordKey"));
    c.recoveryKey = requireData(o, QStringLiteral("recoveryKey"));
    // Returned without validate(): a record with 5 rounds decodes, and is refused only when it is
    // used.
    return c;
}

VaultCredentials VaultCredentials::decode(const QByteArray& bytes)
{
    const std::optional<QJsonObject> object = PersistedJson::objectFromBytes(bytes);
    if (!object) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("The data isn't valid JSON."));
    }
    return fromJson(*object);
}

} // namespace quorvel
