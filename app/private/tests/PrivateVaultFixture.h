#pragma once
// A real vault store in a temporary folder, unlocked, with clips made by ffmpeg.

#include "platform/testsupport/MediaFixtures.h"
#include "vault/VaultStore.h"
#include "vault/tests/VaultTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace quorvel::test {

struct OpenVault {
    QTemporaryDir dir;
    std::unique_ptr<VaultStore> store;

    OpenVault()
    {
        store = std::make_unique<VaultStore>(QDir(dir.path()).filePath(QStringLiteral("PrivateVault")), nullptr);
        await(store->create(QStringLiteral("secret-password")));
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    VaultItem add(const QString& file, const QString& name)
    {
        return await(store->importFile(file, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}));
    }
};

} // namespace quorvel::test
