#pragma once
// What the private views read from the private space and ask of it. The view models see the
// space only through these closures, so tests drive them without a vault; the views fill them
// from the private space model. Every closure runs on the GUI thread; an absent one reads as
// false / none and does nothing.

#include "data/MediaLibraryItem.h"
#include "platform/Cancellation.h"
#include "vault/VaultItem.h"
#include "vault/VaultLibraryState.h"

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvel {

struct PrivateSpaceAccess {
    // Published state.
    std::function<bool()> exists;
    std::function<bool()> unlocked;
    std::function<bool()> busy;
    std::function<bool()> waitingForImport;
    std::function<bool()> hasPendingRecovery;
    std::function<bool()> showsCovers;
    std::function<bool()> showsLibraryImporter;
    std::function<std::optional<QString>()> recoveryCode;
    std::function<QList<VaultItem>()> items;
    std::function<VaultLibraryState()> libraryState;
    std::function<QUuid()> generation;
    std::function<std::optional<QString>()> error;
    std::function<std::optional<QString>()> notice;
    // The ordinary library's entries (the importer's list).
    std::function<QList<MediaLibraryItem>()> libraryEntries;

    // Written state. `setError` takes text that is already looked up.
    std::function<void(const std::optional<QString>&)> setError;
    std::function<void(const std::optional<QString>&)> setNotice;
    std::function<void(bool)> setShowsLibraryImporter;
    std::function<void(const std::optional<QUuid>&)> setSelectedGroup;
    std::function<void(bool)> setShowsCovers;
    // The auto-lock delay as its stored raw value (0, 60, 300 or 900 seconds).
    std::function<int()> autoLockSeconds;
    std::function<void(int)> setAutoLockSeconds;

    // Set-up, unlock and credentials.
    std::function<void(const QString&)> create;
    // The new password, the recovery code (a reset) or the current password (a change).
    std::function<void(const QString&, const std::optional<QString>&, const std::optional<QString>&)> changePassword;
    std::function<void(const QString&)> unlockWithPassword;
    std::function<void()> unlockWithBiometrics;
    std::function<void()> confirmRecoveryCode;
    std::function<void()> enableBiometrics;
    std::function<void()> disableBiometrics;
    std::function<void()> lock;
    // The biometric test, made afresh each time it is asked.
    std::function<bool()> biometricsAvailable;

    // The library's operations.
    std::function<void(const QUuid&)> play;
    std::function<void(const LibraryGroup&)> removeGroup;
    std::function<void(VaultLibraryState::Layout)> setLayout;
    std::function<void()> retryRecovery;
    std::function<void(const QSet<QUuid>&, const std::optional<QUuid>&)> moveItems;
    std::function<void(const QList<QUuid>&)> reorderGroups;
    // Throws the error the group editor shows.
    std::function<void(const std::optional<LibraryGroup>&, const QString&, LibraryGroup::Icon)> saveGroup;
    std::function<void(const QSet<QUuid>&)> deletePrivateItems;
    std::function<void(const QSet<QUuid>&)> moveOutOfPrivate;
    std::function<void(const QUuid&)> exportPrivateItem;
    std::function<void()> presentImportPanel;
    // Sets the running operation's cancellation, then cancels its task.
    std::function<void()> cancelOperation;

    // Moving library videos in.
    std::function<bool(const QSet<QUuid>&)> canMoveIntoPrivate;
    std::function<void(const QSet<QUuid>&)> moveIntoPrivate;

    // The cover of a vault item from the cover cache; none when it has none, or once `caller`
    // is cancelled (the card left the screen), which also stops its decoding.
    std::function<QCoro::Task<std::optional<QImage>>(const VaultItem&, CancellationToken caller)> cover;

    bool isExisting() const { return exists && exists(); }
    bool isUnlocked() const { return unlocked && unlocked(); }
    bool isBusy() const { return busy && busy(); }
};

} // namespace quorvel
