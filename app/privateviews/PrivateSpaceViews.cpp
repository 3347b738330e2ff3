/*
 * Connects the private space to its views in both directions. privateSpaceAccess() wraps the space
 * in closures through which the views read and act, and the connectPrivateSpace() overloads turn
 * the space's signals into calls on the view or overlay. The two make functions create a widget
 * with such closures and then connect it. Some requests call the space directly, while others are
 * handed to perform() as operations that receive a generation and a cancellation.
 */
#include "app/privateviews/PrivateSpaceViews.h"

#include "app/private/PrivateCovers.h"
#include "app/private/PrivateSpace.h"
#include "app/privateviews/PrivateLibraryOverlay.h"
#include "app/privateviews/PrivateLibraryView.h"
#include "data/MediaLibraryService.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace quorvel {

namespace {

// An operation that looks the item up when it starts: the views hold ids, the space items.
PrivateSpace::Operation playOperation(QUuid id)
{
    // The search runs inside the operation, so an item that is gone by then is not found and the
    // operation ends without playing.
    return [id](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) -> QCoro::Task<void> {
        for (const VaultItem& item : space.items()) {
            if (item.id == id) {
                co_await space.play(item, generation, cancellation);
                co_return;
            }
        }
    };
}

} // namespace

PrivateSpaceAccess privateSpaceAccess(PrivateSpace& target)
{
    // Closures can outlive the space. The guarded pointer turns null when the space is destroyed;
    // readers then give false, none or an empty value, and requests do nothing. Only the biometric
    // test works without it, as it asks no instance.
    QPointer<PrivateSpace> s(&target);
    PrivateSpaceAccess a;
    a.exists = [s] { return s && s->exists(); };
    a.unlocked = [s] { return s && s->unlocked(); };
    a.busy = [s] { return s && s->busy(); };
    a.waitingForImport = [s] { return s && s->waitingForImport(); };
    a.hasPendingRecovery = [s] { return s && s->hasPendingRecovery(); };
    a.showsCovers = [s] { return s && s->showsCovers(); };
    a.showsLibraryImporter = [s] { return s && s->showsLibraryImporter(); };
    a.recoveryCode = [s] { return s ? s->recoveryCode() : std::nullopt; };
    a.items = [s] { return s ? s->items() : QList<VaultItem>(); };
    a.libraryState = [s] { return s ? s->libraryState() : VaultLibraryState(); };
    a.generation = [s] { return s ? s->generation() : QUuid(); };
    a.error = [s] { return s ? s->error() : std::nullopt; };
    a.notice = [s] { return s ? s->notice() : std::nullopt; };
    a.libraryEntries = [s] { return s ? s->library().entries() : QList<MediaLibraryItem>(); };

    a.setError = [s](const std::optional<QString>& text) { if (s) s->setError(text); };
    a.setNotice = [s](const std::optional<QString>& text) { if (s) s->setNotice(text); };
    a.setShowsLibraryImporter = [s](bool on) { if (s) s->setShowsLibraryImporter(on); };
    a.setSelectedGroup = [s](const std::optional<QUuid>& id) { if (s) s->setSelectedGroup(id); };
    a.setShowsCovers = [s](bool on) { if (s) s->setShowsCovers(on); };
    a.autoLockSeconds = [s] { return s ? rawValue(s->autoLockDelay()) : 0; };
    a.setAutoLockSeconds = [s](int seconds) {
        // A number that matches no delay is dropped and the current delay stays. The settings
        // picker offers 0, 60, 300 and 900.
        if (const auto delay = privateAutoLockDelayFromRawValue(seconds); s && delay) {
            s->setAutoLockDelay(*delay);
        }
    };

    a.create = [s](const QString& password) { if (s) s->create(password); };
    a.changePassword = [s](const QString& password, const std::optional<QString>& code,
                           const std::optional<QString>& current) {
        if (s) s->changePassword(password, code, current);
    };
    a.unlockWithPassword = [s](const QString& password) {
        // perform() takes an operation, so the password is first wrapped in one.
        if (s) s->perform(PrivateSpace::unlockWithPassword(password));
    };
    a.unlockWithBiometrics = [s] { if (s) s->perform(PrivateSpace::unlockWithBiometrics()); };
    a.confirmRecoveryCode = [s] { if (s) s->perform(PrivateSpace::confirmRecoveryCode()); };
    a.enableBiometrics = [s] { if (s) s->perform(PrivateSpace::enableBiometrics()); };
    a.disableBiometrics = [s] { if (s) s->perform(PrivateSpace::disableBiometrics()); };
    a.lock = [s] { if (s) s->lock(); };
    a.biometricsAvailable = [] { return PrivateSpace::biometricsAvailable(); };

    a.play = [s](const QUuid& id) { if (s) s->perform(playOperation(id)); };
    a.removeGroup = [s](const LibraryGroup& group) {
        if (s) {
            // The group is captured by value, because the caller's reference is only good for this
            // call. The operation works on the space it is given and not on the guarded pointer.
            s->perform([group](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
                return space.removeGroup(group, generation, cancellation);
            });
        }
    };
    a.setLayout = [s](VaultLibraryState::Layout layout) {
        if (s) {
            s->perform([layout](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
                return space.setLayout(layout, generation, cancellation);
            });
        }
    };
    a.moveItems = [s](const QSet<QUuid>& ids, const std::optional<QUuid>& group) { if (s) s->moveItems(ids, group); };
    a.reorderGroups = [s](const QList<QUuid>& ids) { if (s) s->reorderGroups(ids); };
    // Called directly and with nothing caught here, so an error thrown while saving reaches the
    // group editor that asked.
    a.saveGroup = [s](const std::optional<LibraryGroup>& group, const QString& name, LibraryGroup::Icon icon) {
        if (s) s->saveGroup(group, name, icon);
    };
    a.cover = [s](const VaultItem& item, CancellationToken caller) -> QCoro::Task<std::optional<QImage>> {
        // A space that is already gone gives no cover, the same answer as for an item without one.
        if (!s) {
            co_return std::nullopt;
        }
        co_return co_await s->covers().image(item, s->store(), caller);
    };
    a.retryRecovery = [s] { if (s) s->perform(PrivateSpace::retryRecovery()); };
    a.deletePrivateItems = [s](const QSet<QUuid>& ids) { if (s) s->deletePrivateItems(ids); };
    a.moveOutOfPrivate = [s](const QSet<QUuid>& ids) { if (s) s->moveOutOfPrivate(ids); };
    a.exportPrivateItem = [s](const QUuid& id) {
        if (!s) {
            return;
        }
        // The view knows only the id, so the item is looked up in the current list; an id that is
        // no longer there exports nothing.
        for (const VaultItem& item : s->items()) {
            if (item.id == id) {
                s->exportPrivateItem(item);
                return;
            }
        }
    };
    a.presentImportPanel = [s] { if (s) s->presentImportPanel(); };
    a.cancelOperation = [s] {
        if (!s) {
            return;
        }
        // The shared flag first, then the task.
        s->cancellation().cancel();
        // There may be no task to cancel; the flag above is set either way.
        if (s->operation()) {
            s->operation()->cancel();
        }
    };
    a.canMoveIntoPrivate = [s](const QSet<QUuid>& ids) { return s && s->canMoveIntoPrivate(ids); };
    a.moveIntoPrivate = [s](const QSet<QUuid>& ids) { if (s) s->moveIntoPrivate(ids); };
    return a;
}

// The view is the context object of each connection, so the connections end when either the space
// or the view is destroyed.
void connectPrivateSpace(PrivateSpace& space, PrivateLibraryView& view)
{
    QPointer<PrivateLibraryView> target(&view);
    const auto changed = [target] { if (target) target->spaceChanged(); };
    // The list works only because these signals share one member-pointer type; a signal with other
    // parameters needs its own connect. Nothing merges them, so an operation that changes the
    // items and then the busy state calls spaceChanged() twice.
    for (auto signal : {&PrivateSpace::hasPendingRecoveryChanged, &PrivateSpace::showsLibraryImporterChanged,
                        &PrivateSpace::waitingForImportChanged, &PrivateSpace::existsChanged,
                        &PrivateSpace::unlockedChanged, &PrivateSpace::busyChanged, &PrivateSpace::itemsChanged,
                        &PrivateSpace::libraryStateChanged, &PrivateSpace::errorChanged,
                        &PrivateSpace::noticeChanged, &PrivateSpace::showsCoversChanged,
                        &PrivateSpace::autoLockDelayChanged}) {
        QObject::connect(&space, signal, &view, changed);
    }
    // Kept out of the list because it makes two calls: the view handles the code itself first,
    // then refreshes as for other changes.
    QObject::connect(&space, &PrivateSpace::recoveryCodeChanged, &view, [target] {
        if (target) {
            target->recoveryCodeChanged();
            target->spaceChanged();
        }
    });
    // This signal comes from the ordinary library and not from the space, and it leads to its own
    // call instead of spaceChanged().
    QObject::connect(&space.library(), &MediaLibraryService::entriesChanged, &view,
                     [target] { if (target) target->libraryEntriesChanged(); });
}

void connectPrivateSpace(PrivateSpace& space, PrivateLibraryOverlay& overlay)
{
    QPointer<PrivateLibraryOverlay> target(&overlay);
    // The overlay is told only of these two changes. If it comes to show anything else from the
    // space, the matching signal must be added here.
    for (auto signal : {&PrivateSpace::unlockedChanged, &PrivateSpace::busyChanged}) {
        QObject::connect(&space, signal, &overlay, [target] { if (target) target->spaceChanged(); });
    }
}

QWidget* makePrivateLibraryView(PrivateSpace& space, std::function<void()> leave)
{
    // Created without a parent, so the caller must place the widget in a window or delete it.
    auto* view = new PrivateLibraryView(privateSpaceAccess(space), std::move(leave), UserDefaults::standard());
    connectPrivateSpace(space, *view);
    return view;
}

QWidget* makePrivateLibraryOverlay(PrivateSpace& space, LibraryWindowState& state)
{
    // No parent is passed here either; ownership goes to the caller.
    auto* overlay = new PrivateLibraryOverlay(state, privateSpaceAccess(space));
    connectPrivateSpace(space, *overlay);
    return overlay;
}

} // namespace quorvel
