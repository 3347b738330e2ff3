/*
 * Gives tests vaults on disk that they may damage freely. SetUpTestSuite creates two source vaults
 * with different passwords, and open() copies one into the test's own temporary folder before it
 * unlocks the copy there. The store asks for free space through a callback that reads freeSpace,
 * so a test changes the capacity by assigning to that field between calls. FailingStore is for
 * tests that need a catalog write to fail at a chosen moment.
 */
#pragma once
// A vault made once per test program (key derivation is slow) and copied for every test, which
// then unlocks its copy with the master key.

#include "vault/VaultStore.h"
#include "vault/tests/VaultTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel::test {

inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline unsigned modeOf(const QString& path)
{
    // The zeroed struct makes a missing path give mode 0, so a mode check also proves that the
    // file exists. lstat looks at a link itself, not at its target.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

inline void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    ::chmod(QFile::encodeName(to).constData(), modeOf(from));
    // Hidden names are listed too. Modes are set explicitly because new folders depend on the
    // umask.
    for (const QString& name : entries(from)) {
        const QString source = from + "/" + name;
        if (QFileInfo(source).isDir()) {
            copyFolder(source, to + "/" + name);
        } else {
            ASSERT_TRUE(QFile::copy(source, to + "/" + name));
            ::chmod(QFile::encodeName(to + "/" + name).constData(), modeOf(source));
        }
    }
}

// A store whose catalog writes can be made to fail.
class FailingStore : public VaultStore {
public:
    using VaultStore::VaultStore;
    bool failSaves = false;

protected:
    void saveCatalog(const QList<VaultItem>& items, const VaultKey& key,
                     const std::optional<VaultLibraryState>& library) override
    {
        // Thrown before the base class runs, so the catalog file on disk is not touched.
        if (failSaves) {
            throw std::system_error(std::make_error_code(std::errc::io_error));
        }
        VaultStore::saveCatalog(items, key, library);
    }
};

struct TemplateVault {
    QTemporaryDir dir;
    QString password;
    QString recoveryCode;
    QByteArray key;

    explicit TemplateVault(const QString& password) : password(password)
    {
        VaultStore store(dir.filePath("vault"), nullptr);
        recoveryCode = await(store.create(password));
        // The key can be read here because create() leaves the store unlocked.
        key = await(store.keyForBiometrics());
    }
    QString path() const { return dir.filePath("vault"); }
    VaultKey masterKey() const { return *VaultKey::fromBytes(key); }
};

class VaultStoreTest : public ::testing::Test {
protected:
    static inline TemplateVault* vaultA = nullptr;
    static inline TemplateVault* vaultB = nullptr;

    static void SetUpTestSuite()
    {
        vaultA = new TemplateVault("first password");
        vaultB = new TemplateVault("second password");
    }
    static void TearDownTestSuite()
    {
        delete vaultA;
        delete vaultB;
        vaultA = vaultB = nullptr;
    }

    QTemporaryDir work;
    // The callback holds this fixture's address, so a store must not outlive the test.
    std::optional<qint64> freeSpace;

    QString path(const QString& name) const { return work.filePath(name); }

    // A copy of a template vault, unlocked by key.
    std::unique_ptr<VaultStore> open(const TemplateVault& from, const QString& name = "vault")
    {
        copyFolder(from.path(), path(name));
        auto store = std::make_unique<VaultStore>(path(name), [this](const QString&) { return freeSpace; });
        await(store->unlock(from.masterKey()));
        return store;
    }

    QString plainFile(const QString& name, const QByteArray& bytes)
    {
        writeBytes(path(name), bytes);
        return path(name);
    }

    VaultItem importBytes(VaultStore& store, const QByteArray& bytes, const QString& name = "clip.mp4")
    {
        // A random source name keeps repeated imports in one test from overwriting each other's
        // files.
        return await(store.importFile(plainFile("src-" + QUuid::createUuid().toString(QUuid::WithoutBraces), bytes),
                                      name, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      VaultCancellation()));
    }

    QByteArray exported(VaultStore& store, const QUuid& id)
    {
        // exportPlain refuses an existing target, so each call needs a fresh name.
        const QString target = path("out-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        await(store.exportPlain(id, target, VaultCancellation()));
        return readBytes(target);
    }
};

} // namespace quorvel::test
