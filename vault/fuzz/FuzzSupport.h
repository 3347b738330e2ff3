#pragma once
// What the vault's fuzz targets and their seed writer share: the fixed keys the seeds are
// made under, a credentials record that opens with a recovery code (no key derivation per
// input), and a scratch folder on a memory file system when there is one.

#include "vault/VaultCredentials.h"
#include "vault/VaultCrypto.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace quorvel::fuzz {

// Wraps the seed files' keys, and is the backup seeds' master key.
inline const VaultKey& masterKey()
{
    static const VaultKey key = *VaultKey::fromBytes(QByteArray(32, 'M'));
    return key;
}

inline QString recoveryCode()
{
    return QString::fromLatin1(QByteArray(32, 'R').toBase64());
}

// Its recovery wrap opens masterKey() with recoveryCode(); its password wrap is never opened.
inline VaultCredentials credentials()
{
    VaultCredentials record;
    record.salt = QByteArray(VaultCredentials::saltSize, 's');
    record.passwordKey = QByteArray(VaultCredentials::wrappedKeySize, 'p');
    QByteArray master = masterKey().bytes();
    record.recoveryKey =
        VaultCrypto::seal(master, *VaultKey::fromBytes(QByteArray(32, 'R')), VaultCredentials::keyWrapLabel());
    wipe(master);
    return record;
}

// The store syncs what it writes: on a memory file system that costs nothing.
inline QString scratchFolder()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/quorvel-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    return dir.path();
}

// Replaces the file with the bytes; answers its path.
inline QString writeInput(const QString& name, const QByteArray& bytes)
{
    const QString path = scratchFolder() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::abort();
    }
    return path;
}

} // namespace quorvel::fuzz
