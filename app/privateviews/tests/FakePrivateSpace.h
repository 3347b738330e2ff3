/*
 * Stands in for the private space behind a PrivateSpaceAccess, with its state in public fields.
 * access() returns callbacks that read those fields at the moment of each call, so a test changes
 * a field and the model sees it at its next question; nothing is announced, and the test itself
 * calls the model's change handlers. Actions do not alter the state: most are logged as text,
 * moves into the space are kept as sets of ids, and only the plain setters write to a field.
 * Covers come from a small coroutine whose delay and reaction to cancelling can be set. The free
 * functions at the end make items with predictable ids.
 */
#pragma once
// A private space made of plain fields for the view models: it records every call the views
// make and answers the state a test sets.

#include "app/privateviews/PrivateSpaceAccess.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace quorvel::test {

struct FakePrivateSpace {
    bool exists = false;
    bool hasPendingRecovery = false;
    bool unlocked = false;
    bool busy = false;
    bool waitingForImport = false;
    bool showsCovers = false;
    bool biometrics = false;
    bool copyAccepted = true;
    std::optional<QString> recoveryCode;
    std::optional<QString> error;
    std::optional<QString> notice;
    int autoLock = 0;
    QList<VaultItem> items;
    VaultLibraryState state;
    QList<MediaLibraryItem> entries;
    QSet<QUuid> unmovable;
    std::optional<QUuid> selectedGroup;
    bool showsImporter = false;
    // A test assigns a new id to act out a lock, after which results of the earlier generation are
    // out of date.
    QUuid generation = QUuid::createUuid();
    // Every call, as "name" or "name:argument".
    QStringList calls;
    // One entry for each moveIntoPrivate() call; these moves do not appear in `calls`.
    QList<QSet<QUuid>> moved;
    int canMoveAsked = 0;
    // Covers: answered after `coverDelayMs`, a 4 x 4 image, and counted.
    int coverDelayMs = 0;
    int coverRequests = 0;
    // The callers' tokens in the order of the requests. A stored copy still shows a cancellation
    // made later, which is what the tests look at.
    QList<CancellationToken> coverCallers;
    // Off: a cache that answers with a frame even after its caller went (the later checks must
    // drop it); `coverAnswers` counts the frames answered.
    bool coverHonoursCancel = true;
    int coverAnswers = 0;
    // Requests that have ended, answered or not.
    int coverEnded = 0;

    // The callbacks capture this object's address, so it must stay where it is and outlive every
    // model built from the result, and every cover request still waiting.
    PrivateSpaceAccess access()
    {
        PrivateSpaceAccess a;
        a.exists = [this] { return exists; };
        a.unlocked = [this] { return unlocked; };
        a.busy = [this] { return busy; };
        a.waitingForImport = [this] { return waitingForImport; };
        a.hasPendingRecovery = [this] { return hasPendingRecovery; };
        a.showsCovers = [this] { return showsCovers; };
        a.showsLibraryImporter = [this] { return showsImporter; };
        a.error = [this] { return error; };
        a.notice = [this] { return notice; };
        a.setNotice = [this](const std::optional<QString>& text) { notice = text; };
        a.setShowsCovers = [this](bool on) { showsCovers = on; };
        a.autoLockSeconds = [this] { return autoLock; };
        a.setAutoLockSeconds = [this](int seconds) { autoLock = seconds; };
        a.recoveryCode = [this] { return recoveryCode; };
        a.items = [this] { return items; };
        a.libraryState = [this] { return state; };
        a.generation = [this] { return generation; };
        a.libraryEntries = [this] { return entries; };
        a.setError = [this](const std::optional<QString>& text) { error = text; };
        a.setShowsLibraryImporter = [this](bool on) { showsImporter = on; };
        a.setSelectedGroup = [this](const std::optional<QUuid>& id) { selectedGroup = id; };
        a.create = [this](const QString& password) { calls << "create:" + password; };
        // An absent value is logged as "none": a new password "abcdef" with the current one "old
        // pass" and no code gives "changePassword:abcdef/none/old pass".
        a.changePassword = [this](const QString& password, const std::optional<QString>& code,
                                  const std::optional<QString>& current) {
            calls << "changePassword:" + password + "/" + code.value_or("none") + "/" + current.value_or("none");
        };
        a.unlockWithPassword = [this](const QString& password) { calls << "unlock:" + password; };
        a.unlockWithBiometrics = [this] { calls << "unlockWithBiometrics"; };
        a.confirmRecoveryCode = [this] { calls << "confirmRecoveryCode"; };
        a.enableBiometrics = [this] { calls << "enableBiometrics"; };
        a.disableBiometrics = [this] { calls << "disableBiometrics"; };
        a.lock = [this] { calls << "lock"; };
        a.biometricsAvailable = [this] { return biometrics; };
        a.play = [this](const QUuid& id) { calls << "play:" + id.toString(QUuid::WithoutBraces); };
        a.removeGroup = [this](const LibraryGroup& group) { calls << "removeGroup:" + group.name; };
        a.setLayout = [this](VaultLibraryState::Layout layout) { calls << "setLayout:" + VaultLibraryState::rawValue(layout); };
        a.retryRecovery = [this] { calls << "retryRecovery"; };
        a.moveItems = [this](const QSet<QUuid>& ids, const std::optional<QUuid>&) {
            calls << QStringLiteral("moveItems:%1").arg(ids.size());
        };
        a.reorderGroups = [this](const QList<QUuid>&) { calls << "reorderGroups"; };
        a.deletePrivateItems = [this](const QSet<QUuid>& ids) { calls << QStringLiteral("delete:%1").arg(ids.size()); };
        a.moveOutOfPrivate = [this](const QSet<QUuid>& ids) { calls << QStringLiteral("moveOut:%1").arg(ids.size()); };
        a.exportPrivateItem = [this](const QUuid&) { calls << "export"; };
        a.presentImportPanel = [this] { calls << "importPanel"; };
        a.cancelOperation = [this] { calls << "cancel"; };
        // One unmovable id refuses the whole set. An empty set is accepted while the space is
        // unlocked and idle.
        a.canMoveIntoPrivate = [this](const QSet<QUuid>& ids) {
            ++canMoveAsked;
            return unlocked && !busy && !ids.intersects(unmovable);
        };
        a.moveIntoPrivate = [this](const QSet<QUuid>& ids) { moved << ids; };
        a.cover = [this](const VaultItem& item, CancellationToken caller) -> QCoro::Task<std::optional<QImage>> {
            // Runs before the first wait, so the request and its token are on record as soon as
            // the call returns.
            ++coverRequests;
            coverCallers << caller;
            // Waits in steps, so that a cancelled request ends soon. After a step only frame locals
            // are used: the closure, and with it its captures, may be gone by then.
            FakePrivateSpace* space = this;
            QElapsedTimer waited;
            waited.start();
            // Both settings are read once at the start, so a test may change them for the next
            // request while this one is still waiting.
            const int delay = coverDelayMs;
            const bool honours = coverHonoursCancel;
            // With a delay of 0 the loop is skipped and the frame is answered without any wait.
            while (waited.elapsed() < delay && !(honours && caller.isCancelled())) {
                auto step = QCoro::sleepFor(std::chrono::milliseconds(5));
                co_await std::move(step);
            }
            Q_UNUSED(item);
            ++space->coverEnded;
            // A cancelled request counts as ended but not as answered, even if its delay had
            // already run out.
            if (honours && caller.isCancelled()) {
                co_return std::nullopt;
            }
            ++space->coverAnswers;
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::red);
            co_return image;
        };
        return a;
    }
};

// Pads n to twelve decimal digits, so uuid(501) ends in 000000000501. For positive n the ids sort
// like the numbers, which the tests use where a sort falls back to the id; uuid(0) would be the
// null id.
inline QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'))); }

// File ids start at 1000, apart from the small numbers used for items. Unless a test passes a
// date, all items share one, so the date does not order them.
inline VaultItem vaultItem(int n, const QString& name, double duration = 10, std::optional<qint64> size = std::nullopt,
                           QDateTime added = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC))
{
    VaultItem item;
    item.id = uuid(n);
    item.fileID = uuid(1000 + n);
    item.name = name;
    item.duration = duration;
    item.size = size;
    item.added = added;
    return item;
}

} // namespace quorvel::test
