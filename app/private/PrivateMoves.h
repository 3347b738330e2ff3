#pragma once
// The journalled moves between the ordinary library and the vault, the import of outside files
// into the vault, their recovery after an interruption and the verified plain export. The
// private space runs them as its operations; they reach the space and the public side only
// through a PrivateMoveContext, so tests drive them with a real vault and a real library.
//
// A move never loses a video: the vault copy is verified (twice) before anything public is
// removed, and a move back adopts the verified plain files before the vault copy goes. Each
// stage is written on the vault item first, so recoverPendingTransitions can drive any
// interrupted move to its end; nothing is ever undone except the plain files a failed move
// back wrote itself.

#include "data/MediaLibraryItem.h"
#include "vault/VaultCancellation.h"
#include "vault/VaultItem.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvel {

class PrivateSpace;
class MediaLibraryService;
class PlayerModel;
class VaultStore;

struct PrivateMoveContext {
    VaultStore* store = nullptr;
    MediaLibraryService* library = nullptr;
    // The documents folder that holds the library's managed files.
    QString documents;
    // The application's main player: its history supplies resume states and forgets moved
    // videos. May be null.
    PlayerModel* ordinary = nullptr;
    // Throws VaultError::cancelled once the space's generation has moved on (a lock) or the
    // operation was abandoned. The cancellation token is checked beside it.
    std::function<void()> checkGeneration;
    // The downloads side's hooks; when absent the library service does the work itself.
    std::function<void(const MediaLibraryItem&)> removePublicItem;
    std::function<void(const MediaLibraryItem&)> adoptPublicItem;
    // Empties the shared cover-frame cache; the shared cache when absent.
    std::function<QCoro::Task<void>()> purgeCovers;
    // Publishes a message key in the space's `error` (recovery's "private_recovery_pending").
    std::function<void(const QString& key)> publishError;
    // The file that lists the temporary export folders that may still hold plain bytes (an
    // export cut short by a crash); empty: none is kept.
    QString exportRecord;
};

// The context of an operation of the space that runs under `generation`.
PrivateMoveContext privateMoveContext(PrivateSpace& space, const QUuid& generation);

namespace PrivateMoves {

// The generation check: throws VaultError::cancelled when the space moved on or the token is set.
void ensureCurrent(const PrivateMoveContext& context, const VaultCancellation& cancellation);

// A path inside the documents folder; VaultError::invalidFormat for an absolute path, a ".."
// component, or one whose symbolic links lead outside the folder. Answers the unresolved path.
QString documentFile(const QString& documents, const QString& relativePath);

// The history key of a library video: its history id, else its standardised file address.
QString historyKey(const MediaLibraryItem& item, const QString& filePath);

// Whether these library items may move into the vault now (no side effects).
bool canMoveIntoPrivate(const PrivateMoveContext& context, bool busy, const QSet<QUuid>& exporting,
                        const std::function<bool(const QSet<QUuid>&)>& canMove, const QSet<QUuid>& ids);

// The whole move of one library item into the vault.
QCoro::Task<void> copyIntoVault(PrivateMoveContext context, MediaLibraryItem item, VaultCancellation cancellation);
// The second half of a move into the vault: a second verification, then every public trace
// of the video goes, then the journal is closed.
QCoro::Task<void> finishIntoPrivate(PrivateMoveContext context, VaultItem item, VaultCancellation cancellation);
// The whole move of one vault item back to the library; also the recovery of any move back.
QCoro::Task<void> finishIntoPublic(PrivateMoveContext context, VaultItem item, VaultCancellation cancellation);
// Drives every journalled move of the vault to its end, one item at a time. A failing item
// publishes "private_recovery_pending" and keeps its journal; only staleness and a failure to
// read the items are thrown.
QCoro::Task<void> recoverPendingTransitions(PrivateMoveContext context, VaultCancellation cancellation);

// The 16 lower-case extensions that the private space imports.
const QSet<QString>& privateVideoExtensions();
// Encrypts each file into the vault, verifies it and files it into `group` when that group
// still exists. Stops at the first failure; the files before it stay imported.
QCoro::Task<void> importIntoVault(PrivateMoveContext context, QStringList files, std::optional<QUuid> group,
                                  VaultCancellation cancellation);

// The file name a save panel suggests for a vault item: its name, with the extension of its
// former library file appended when the name has none.
QString suggestedExportName(const VaultItem& item);
// Writes the vault item's plain video to `destination` through a verified temporary copy in a
// fresh folder beside it; the destination is only touched by the final replace or move.
QCoro::Task<void> exportVerifiedCopy(PrivateMoveContext context, QUuid id, QString destination,
                                     VaultCancellation cancellation);

// Removes a file or folder, ignoring any error.
void removeTemporaryItem(const QString& path);

// Removes the temporary export folders that `record` lists (only folders that look like ours)
// and keeps in it those still on disk and those it cannot find (a drive that is away).
void removeLeftoverExports(const QString& record);

} // namespace PrivateMoves

} // namespace quorvel
