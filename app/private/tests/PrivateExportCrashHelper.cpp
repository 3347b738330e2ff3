// Dies by SIGKILL in the middle of a private move, as a crash or a forced quit would stop it:
//   private_export_crash_helper <vault folder> <export record> <source file> <destination>
//     exports a vault video through the verified copy and dies as soon as plain bytes of it lie
//     in the temporary folder beside the destination;
//   private_export_crash_helper move-out <vault folder> <library folder> <documents> <source file>
//     moves a vault video back to the library and dies right after the library took it.

#include "app/private/PrivateMoves.h"
#include "data/MediaLibraryService.h"
#include "vault/VaultStore.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <cstdio>
#include <type_traits>

using namespace quorvel;

namespace {

template <typename T>
T await(QFuture<T> future)
{
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// Every verification asks for the file's key: by then the plain copy has been written.
class DyingVault : public VaultStore {
public:
    DyingVault(const QString& root, QString destinationFolder)
        : VaultStore(root, nullptr), m_folder(std::move(destinationFolder))
    {
    }

protected:
    VaultKey fileKey(const VaultItem& item, const VaultKey& master) override
    {
        const QDir folder(m_folder);
        for (const QString& name : folder.entryList({QStringLiteral(".quorvel-export-*")}, QDir::Dirs | QDir::Hidden)) {
            if (QFileInfo(folder.filePath(name + QStringLiteral("/verified-export"))).size() > 0)
                std::raise(SIGKILL);
        }
        return VaultStore::fileKey(item, master);
    }

private:
    QString m_folder;
};

} // namespace

// The vault at `folder`, opened or made with the tests' password, with `source` imported.
template <typename Vault>
VaultItem importInto(Vault& vault, const QString& source)
{
    const QString password = QStringLiteral("secret-password");
    if (await(vault.exists())) {
        await(vault.unlock(password));
    } else {
        await(vault.create(password));
        await(vault.confirmRecoveryCode());
    }
    return await(vault.importFile(source, QFileInfo(source).fileName(), std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, VaultCancellation()));
}

int moveOut(char** argv)
{
    VaultStore vault(QString::fromLocal8Bit(argv[2]), nullptr);
    MediaLibraryService library(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), false);
    const VaultItem item = importInto(vault, QString::fromLocal8Bit(argv[5]));
    PrivateMoveContext context;
    context.store = &vault;
    context.library = &library;
    context.documents = QString::fromLocal8Bit(argv[4]);
    context.adoptPublicItem = [&library](const MediaLibraryItem& restored) {
        library.adoptRestoredPrivateItem(restored);
        std::raise(SIGKILL);
    };
    QCoro::waitFor(PrivateMoves::finishIntoPublic(context, item, VaultCancellation()));
    std::printf("finished\n");
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 6 && QByteArray(argv[1]) == "move-out") {
        try {
            return moveOut(argv);
        } catch (const std::exception& e) {
            std::printf("failed %s\n", e.what());
            return 1;
        }
    }
    if (argc != 5)
        return 2;
    const QString destination = QString::fromLocal8Bit(argv[4]);
    try {
        DyingVault vault(QString::fromLocal8Bit(argv[1]), QFileInfo(destination).absolutePath());
        const VaultItem item = importInto(vault, QString::fromLocal8Bit(argv[3]));
        PrivateMoveContext context;
        context.store = &vault;
        context.exportRecord = QString::fromLocal8Bit(argv[2]);
        QCoro::waitFor(PrivateMoves::exportVerifiedCopy(context, item.id, destination, VaultCancellation()));
        std::printf("finished\n");
        return 0;
    } catch (const std::exception& e) {
        std::printf("failed %s\n", e.what());
        return 1;
    }
}
