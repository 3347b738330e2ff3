/*
 * Runs the state of an encrypted video vault on the main thread: it reads the preferences,
 * publishes contents and flags through signals, and locks itself on session events, on quitting or
 * after a delay. Work goes through perform(), which holds one operation at a time in m_operation,
 * then refreshes the published contents and frees the slot. Each operation carries the generation
 * and cancellation token it began under, and check() throws once either is out of date. lock()
 * swaps the generation and clears the published state before it returns, then finishLocking()
 * waits for the old operation, saves the playback position, shuts the player down and locks the
 * store. While m_locking is set, perform() refuses work.
 */
#include "app/private/PrivateSpace.h"

#include "app/library/LibraryWindowState.h"
#include "app/player/PlaybackKeyboardHandler.h"
#include "app/player/PlayerModel.h"
#include "app/private/ContinuousClock.h"
#include "app/private/PrivateCovers.h"
#include "app/private/VaultStreams.h"
#include "app/private/PrivateMoves.h"
#include "data/LibraryFailure.h"
#include "data/MediaFileStorage.h"
#include "data/MediaLibraryService.h"
#include "platform/AtomicFile.h"
#include "platform/SessionLockMonitor.h"
#include "platform/Strings.h"
#include "platform/ThreadCheck.h"
#include "platform/UserDefaults.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPalette>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <chrono>

namespace quorvel {

namespace {

// Saved preferences are found by these keys, so a renamed key loses what users have stored under
// the old one.
const QString showsCoversKey = QStringLiteral("privateSpace.showsCovers");
const QString autoLockDelayKey = QStringLiteral("privateSpace.autoLockDelaySeconds");

void assertMainThread(const char* where) { requireMainThread(where); }

} // namespace

// The initialisers of m_defaults and m_clock read m_environment, because the parameter has been
// moved from by then. Members are initialised in the order of their declaration, so m_environment
// must stay declared before both.
PrivateSpace::PrivateSpace(const QString& vaultFolder, const QString& documents, PlayerModel& ordinary,
                                 MediaLibraryService& library, LibraryWindowState& windowState,
                                 PrivateLibraryHooks hooks, Environment environment, QObject* parent)
    : QObject(parent),
      m_environment(std::move(environment)),
      m_defaults(m_environment.defaults ? *m_environment.defaults : UserDefaults::standard()),
      m_clock(m_environment.continuousClock ? *m_environment.continuousClock : ContinuousClock::shared()),
      m_ordinary(ordinary),
      m_library(library),
      m_hooks(std::move(hooks)),
      m_groups(library.groups()),
      m_windowState(windowState)
{
    assertMainThread("PrivateSpace");
    // 1. Published values; the preferences from the user defaults.
    m_showsCovers = m_defaults.value(showsCoversKey).toBool();
    // A missing or non-numeric value is looked up as 0, and a number that matches no delay falls
    // back to immediately, the strictest choice.
    bool isNumber = false;
    const qint64 seconds = m_defaults.value(autoLockDelayKey).toLongLong(&isNumber);
    m_autoLockDelay =
        privateAutoLockDelayFromRawValue(isNumber ? seconds : 0).value_or(PrivateAutoLockDelay::immediately);

    // 2. Cover cache, tokens, the first stream bridge.
    m_covers = std::make_unique<PrivateCovers>();
    // Identifies the period between two locks. Coroutines keep a copy and compare it after each
    // wait to learn whether a lock came in between.
    m_generation = QUuid::createUuid();
    m_cancellation = VaultCancellation();
    m_streams = std::make_shared<VaultStreams>();

    // 3. The store; its failure is the space's.
    if (m_environment.makeStore) {
        m_store = m_environment.makeStore(vaultFolder);
    } else {
        m_store = std::make_unique<VaultStore>(vaultFolder, nullptr);
    }

    // 4.
    m_documents = documents;
    // Plain bytes of an export that a crash cut short go at the next start (and unlock).
    m_exportRecord = QFileInfo(QDir::cleanPath(vaultFolder)).absolutePath() + QStringLiteral("/private-exports.json");
    removeReplaceLeftovers(m_exportRecord); // no export of this run has begun
    PrivateMoves::removeLeftoverExports(m_exportRecord);

    // 5.
    subscribe();

    // 6. The existence check holds the runner until it has answered.
    auto check = PrivateTask::make();
    // Set before the coroutine starts, since a QCoro task runs at once up to its first real wait
    // and clears this slot itself when it is done.
    m_operation = check;
    // The returned task is dropped on purpose of the design: the coroutine runs on without it and
    // learns through the QPointer whether the space still exists.
    runExistenceCheck(QPointer<PrivateSpace>(this), check);
}

// The connections go first so that no session or application event can call lock() on a
// half-destroyed space. Cancelling comes before the wait for the store, so that running work gets
// the signal to stop early.
PrivateSpace::~PrivateSpace()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_lifecycle)) {
        disconnect(connection);
    }
    if (m_operation) {
        m_operation->cancel();
    }
    if (m_checkpointTask) {
        m_checkpointTask->cancel();
    }
    if (m_autoLockTask) {
        m_autoLockTask->cancel();
    }
    m_cancellation.cancel();
    stopAccessingGrants(m_pendingFileGrants);
    // The window and its view go before the player they show.
    m_keyboard.reset();
    delete m_playerWindow.data();
    // Queued store calls finish before the store goes.
    if (m_store) {
        m_store->waitForIdle();
    }
}

void PrivateSpace::subscribe()
{
    // The lambdas below test this pointer before they touch the space.
    QPointer<PrivateSpace> self(this);
    SessionLockMonitor* monitor = m_environment.lockMonitor;
    // A monitor handed in by the environment wins; an own one is created only when none was given
    // and the session is to be watched.
    if (!monitor && m_environment.watchesSession) {
        m_ownLockMonitor = SessionLockMonitor::forCurrentSession();
        monitor = m_ownLockMonitor.get();
    }
    if (monitor) {
        const auto lockNow = [self] {
            if (self) {
                self->lock();
            }
        };
        // These four events lock at once, whatever auto-lock delay is set. The delay applies to
        // the application losing focus, handled below.
        m_lifecycle << connect(monitor, &SessionLockMonitor::willSleep, this, lockNow);
        m_lifecycle << connect(monitor, &SessionLockMonitor::sessionLocked, this, lockNow);
        m_lifecycle << connect(monitor, &SessionLockMonitor::sessionResigned, this, lockNow);
        m_lifecycle << connect(monitor, &SessionLockMonitor::screenLocked, this, lockNow);
    }
    if (!m_environment.watchesApplication) {
        return;
    }
    // The cast gives null under a plain QCoreApplication, which has no application state; the quit
    // handler below is still connected then.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycle << connect(application, &QGuiApplication::applicationStateChanged, this,
                               [self](Qt::ApplicationState state) {
                                   if (!self) {
                                       return;
                                   }
                                   // Any state other than active counts as leaving, so inactive,
                                   // hidden and suspended all start the countdown or lock.
                                   if (state == Qt::ApplicationActive) {
                                       self->resumeAfterActivation();
                                   } else {
                                       self->scheduleAutoLock();
                                   }
                               });
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        m_lifecycle << connect(application, &QCoreApplication::aboutToQuit, this, [self] {
            if (self) {
                self->lock();
            }
        });
    }
}

QCoro::Task<void> PrivateSpace::runExistenceCheck(QPointer<PrivateSpace> self, std::shared_ptr<PrivateTask> task)
{
    auto answer = self->m_store->exists();
    const bool exists = co_await std::move(answer);
    if (self) {
        self->setExists(exists);
        // The slot is cleared only while it still holds this check, so a task that has since taken
        // its place is left alone.
        if (self->m_operation == task) {
            self->m_operation.reset();
        }
    }
    // Reached even when the space is gone, because finishLocking() may be waiting for this task
    // through join().
    task->finish();
}

// MARK: published values

#define QUORVEL_PUBLISH(member, value, signal) \
    do {                                       \
        if (member == value) {                 \
            return;                            \
        }                                      \
        member = value;                        \
        emit signal();                         \
    } while (false)

// The macro's return leaves the setter itself, so setting an equal value emits nothing. The member
// is assigned before the signal goes out, so a slot that reads it back sees the new value.
void PrivateSpace::setHasPendingRecovery(bool value) { QUORVEL_PUBLISH(m_hasPendingRecovery, value, hasPendingRecoveryChanged); }
void PrivateSpace::setShowsLibraryImporter(bool value) { QUORVEL_PUBLISH(m_showsLibraryImporter, value, showsLibraryImporterChanged); }
void PrivateSpace::setWaitingForImport(bool value) { QUORVEL_PUBLISH(m_waitingForImport, value, waitingForImportChanged); }
void PrivateSpace::setExists(bool value) { QUORVEL_PUBLISH(m_exists, value, existsChanged); }
void PrivateSpace::setUnlocked(bool value) { QUORVEL_PUBLISH(m_unlocked, value, unlockedChanged); }
void PrivateSpace::setBusy(bool value) { QUORVEL_PUBLISH(m_busy, value, busyChanged); }
void PrivateSpace::setItems(const QList<VaultItem>& value) { QUORVEL_PUBLISH(m_items, value, itemsChanged); }
void PrivateSpace::setLibraryState(const VaultLibraryState& value) { QUORVEL_PUBLISH(m_libraryState, value, libraryStateChanged); }
void PrivateSpace::setRecoveryCode(const std::optional<QString>& value) { QUORVEL_PUBLISH(m_recoveryCode, value, recoveryCodeChanged); }
void PrivateSpace::setError(const std::optional<QString>& value) { QUORVEL_PUBLISH(m_error, value, errorChanged); }
void PrivateSpace::setNotice(const std::optional<QString>& value) { QUORVEL_PUBLISH(m_notice, value, noticeChanged); }
void PrivateSpace::setSelectedGroup(const std::optional<QUuid>& value) { QUORVEL_PUBLISH(m_selectedGroup, value, selectedGroupChanged); }

#undef QUORVEL_PUBLISH

void PrivateSpace::setShowsCovers(bool value)
{
    assertMainThread("PrivateSpace::setShowsCovers");
    const bool changed = m_showsCovers != value;
    m_showsCovers = value;
    m_defaults.setValue(showsCoversKey, value);
    // Covers already decoded must not outlive the setting, so turning it off drops the cache even
    // if it was off before.
    if (!value) {
        m_covers->resetCoverCache();
    }
    if (changed) {
        emit showsCoversChanged();
    }
}

// Takes effect at the next scheduleAutoLock(). A countdown already running keeps its deadline,
// because autoLockTimer() works on its own copy.
void PrivateSpace::setAutoLockDelay(PrivateAutoLockDelay value)
{
    assertMainThread("PrivateSpace::setAutoLockDelay");
    const bool changed = m_autoLockDelay != value;
    m_autoLockDelay = value;
    m_defaults.setValue(autoLockDelayKey, rawValue(value));
    if (changed) {
        emit autoLockDelayChanged();
    }
}

// MARK: the runner

void PrivateSpace::perform(Operation body)
{
    assertMainThread("PrivateSpace::perform");
    // A call made during another operation or a lock is dropped, not queued, and it leaves the
    // published error and busy flag untouched.
    if (m_operation || m_locking) {
        return;
    }
    setBusy(true);
    setError(std::nullopt);
    // Both are taken now, because lock() replaces the generation and cancels the token while the
    // body may still be running.
    const QUuid generation = m_generation;
    const VaultCancellation cancellation = m_cancellation;
    auto task = PrivateTask::make();
    // The slot must be filled before the start: a body that never waits runs straight through to
    // finishOperation(), and filling the slot afterwards would block the runner for good.
    m_operation = task;
    runOperation(QPointer<PrivateSpace>(this), std::move(body), generation, cancellation, task);
}

// The body is a parameter, so it lives in this coroutine's frame and whatever its closure captured
// stays valid while its task is suspended. The space can vanish during any wait, hence the
// repeated tests of self.
QCoro::Task<void> PrivateSpace::runOperation(QPointer<PrivateSpace> self, Operation body, QUuid generation,
                                                VaultCancellation cancellation, std::shared_ptr<PrivateTask> task)
{
    std::exception_ptr failure;
    try {
        auto running = body(*self, generation, cancellation);
        co_await std::move(running);
    } catch (...) {
        // The exception is kept and handled below, because the language does not allow co_await
        // inside a catch handler.
        failure = std::current_exception();
    }
    if (self) {
        if (!failure) {
            // The generation is compared first: after a lock the contents have been cleared and
            // must not be filled again by an operation from before it.
            if (self->m_generation == generation && self->m_unlocked) {
                auto refreshing = refreshQuietly(self, generation);
                co_await std::move(refreshing);
            }
        } else if (self->m_generation == generation) {
            // The token decides the text, not the exception: if a cancelled operation fails with,
            // say, a write error, the user still sees the cancelled message. A failure from before
            // a lock is not shown at all.
            self->setError(cancellation.isCancelled() ? message(QStringLiteral("private_cancelled"))
                                                      : errorMessage(failure));
            if (self->m_unlocked) {
                auto refreshing = refreshQuietly(self, generation);
                co_await std::move(refreshing);
            }
        }
    }
    // Tested again, since the refresh above has waited in the meantime.
    if (self) {
        self->finishOperation(generation, cancellation);
    }
    // Comes last, so that whoever joined this task, such as finishLocking(), goes on only after
    // the slot has been cleared.
    task->finish();
}

// Re-reads the contents after an operation without changing its outcome: a read that fails or is
// overtaken by a lock ends here, and the error that runOperation() has just published stays in
// place.
QCoro::Task<void> PrivateSpace::refreshQuietly(QPointer<PrivateSpace> self, QUuid generation)
{
    try {
        // A task of its own: the operation it follows may have been cancelled (the view's Cancel),
        // and what that operation did must still show.
        auto refreshing = self->readContents(generation, VaultCancellation(), false);
        co_await std::move(refreshing);
    } catch (...) {
        // The published contents stay as they were.
    }
}

void PrivateSpace::finishOperation(const QUuid& generation, const VaultCancellation& cancellation)
{
    // Cleared even after a lock. That does not let new work in early, because m_locking still
    // makes perform() refuse it.
    m_operation.reset();
    if (m_generation != generation) {
        return; // a lock happened; the locking task resets the rest
    }
    setBusy(false);
    // A cancelled token stays cancelled, so the next operation would fail its first check() if it
    // were given the same one.
    if (cancellation.isCancelled()) {
        m_cancellation = VaultCancellation();
    }
    // Runs last, when the slot is free, the busy flag is down and the token is fresh, so that an
    // operation begun from here is not turned away by perform().
    importPendingFiles();
}

// The form for coroutines that have just waited: a space that was destroyed meanwhile counts as
// cancelled instead of being dereferenced.
void PrivateSpace::check(const QPointer<PrivateSpace>& space, const QUuid& generation,
                            const VaultCancellation& cancellation)
{
    if (!space) {
        throw VaultError(VaultError::cancelled);
    }
    space->check(generation, cancellation);
}

void PrivateSpace::check(const QUuid& generation, const VaultCancellation& cancellation) const
{
    // Three separate ways to stop: a lock changed the generation, the token was cancelled, or the
    // task in the slot was cancelled by lock() or the destructor.
    if (m_generation != generation || cancellation.isCancelled() || (m_operation && m_operation->isCancelled())) {
        throw VaultError(VaultError::cancelled);
    }
}

// The variant for use inside an operation. Unlike refreshQuietly(), it lets cancellation and read
// errors reach the caller.
QCoro::Task<void> PrivateSpace::refresh(QUuid generation, VaultCancellation cancellation)
{
    return readContents(generation, cancellation, true);
}

// Reads items and library state, then publishes them together, so a failure or a lock between the
// two reads leaves the old values whole. With inOperation false the cancelled state of m_operation
// is ignored, because the refresh after a cancelled operation runs while that operation still
// holds the slot.
QCoro::Task<void> PrivateSpace::readContents(QUuid generation, VaultCancellation cancellation, bool inOperation)
{
    QPointer<PrivateSpace> self(this);
    const auto current = [&] {
        if (inOperation) {
            check(self, generation, cancellation);
        } else if (!self || self->m_generation != generation || cancellation.isCancelled()) {
            throw VaultError(VaultError::cancelled);
        }
    };
    auto readingItems = m_store->items();
    const QList<VaultItem> all = co_await std::move(readingItems);
    // Must follow each wait directly: it also proves that self is still alive before the next line
    // uses it.
    current();
    auto readingState = self->m_store->libraryState();
    const VaultLibraryState state = co_await std::move(readingState);
    current();
    QList<VaultItem> settled;
    bool pending = false;
    // Items in the middle of a move are held back from the published list and raise the recovery
    // flag instead. With three items, one of them carrying a transition, two are published and the
    // flag is true.
    for (const VaultItem& item : all) {
        if (hasOpenTransition(item)) {
            pending = true;
        }
        if (isSettled(item)) {
            settled << item;
        }
    }
    self->setHasPendingRecovery(pending);
    self->setItems(settled);
    self->setLibraryState(state);
}

// Either mark alone means an unfinished move. isSettled() is the exact opposite, so a new kind of
// mark has to be added to both.
bool PrivateSpace::hasOpenTransition(const VaultItem& item)
{
    return item.transition.has_value() || item.pendingSourceID.has_value();
}

bool PrivateSpace::isSettled(const VaultItem& item)
{
    return !item.transition.has_value() && !item.pendingSourceID.has_value();
}

QString PrivateSpace::message(const QString& key) { return localized(key); }

// Rethrows the stored exception to sort it by type. Whatever is not recognised, including vault
// errors other than authentication, keeps the general message.
QString PrivateSpace::errorMessage(std::exception_ptr error)
{
    QString key = QStringLiteral("private_operation_error");
    try {
        std::rethrow_exception(error);
    } catch (const VaultError& failure) {
        if (failure.code() == VaultError::authentication) {
            key = QStringLiteral("private_auth_error");
        }
    } catch (const CancelledError&) {
        key = QStringLiteral("private_cancelled");
    } catch (const std::system_error& failure) {
        // The platform's out-of-space write error (code 640), from any layer.
        if (failure.code() == std::errc::no_space_on_device || failure.code().value() == EDQUOT) {
            // A used-up disk quota is reported like a full disk. std::errc has no name for it,
            // which is why its raw number is compared.
            key = QStringLiteral("private_space_error");
        }
    } catch (const MediaFileStorage::FileError& failure) {
        if (failure.kind() == MediaFileStorage::FileError::Kind::insufficientSpace) {
            key = QStringLiteral("private_space_error");
        }
    } catch (...) {
    }
    return message(key);
}

// MARK: locking

void PrivateSpace::lock()
{
    // The immediate half of locking: by the time it returns, the published contents are cleared,
    // the streams are revoked and the player window is hidden. What has to wait is left to
    // finishLocking().
    assertMainThread("PrivateSpace::lock");
    cancelAutoLock();
    // One lock at a time: the state is already cleared, and a second finishLocking() would compete
    // with the first for the store and the slot.
    if (m_locking) {
        return;
    }
    if (shieldLibrary) {
        shieldLibrary();
    }
    // The panel sits in the nested event loop of runFilePanel(). Rejecting it ends that loop, and
    // the fields are emptied first so that no typed file name remains in them.
    if (m_activeFilePanel) {
        for (QLineEdit* field : m_activeFilePanel->findChildren<QLineEdit*>()) {
            field->clear();
        }
        m_activeFilePanel->reject();
        m_activeFilePanel = nullptr;
    }
    std::shared_ptr<PrivateTask> previous = m_operation;
    // Taken before the items, the player and m_playingID are cleared below. finishLocking() writes
    // it once the running operation has ended.
    std::optional<VaultItem> checkpoint = checkpointPlayback();
    // Changed before anything is published, so that an operation resumed from now on fails its
    // check() and cannot put contents back.
    m_generation = QUuid::createUuid();
    m_cancellation.cancel();
    if (m_operation) {
        m_operation->cancel();
    }

    setShowsLibraryImporter(false);
    setUnlocked(false);
    // Reset here because finishOperation() leaves the flag alone when the generation has changed.
    setBusy(false);
    setItems({});
    setLibraryState(VaultLibraryState());
    setHasPendingRecovery(false);
    setSelectedGroup(std::nullopt);
    setRecoveryCode(std::nullopt);
    setError(std::nullopt);
    setNotice(std::nullopt);

    if (ContinuousPlayback* continuous = m_ordinary.library()) {
        continuous->isSuspendedForPrivatePlayback = false;
    }
    if (m_player) {
        m_player->engine().obscurePrivatePlayback();
    }
    m_covers->resetCoverCache();
    {
        // The caller takes the bridge's lock for the revocation, and the block releases it before
        // the window is dealt with.
        std::lock_guard guard(m_streams->lock());
        m_streams->revokeAllStreams();
    }
    hidePlayerWindow();
    if (m_checkpointTask) {
        m_checkpointTask->cancel();
        m_checkpointTask.reset();
    }
    // Moved out so that m_player is null at once, while the coroutine owns the old player until
    // its shutdown has finished.
    std::unique_ptr<PlayerModel> oldPlayer = std::move(m_player);
    m_playingID.reset();
    m_keyboard.reset();

    auto locking = PrivateTask::make();
    // Set before the coroutine starts, since that coroutine clears it at the end and perform()
    // relies on it in between.
    m_locking = locking;
    finishLocking(QPointer<PrivateSpace>(this), std::move(previous), std::move(checkpoint), std::move(oldPlayer),
                  locking);
}

void PrivateSpace::hidePlayerWindow()
{
    if (!m_playerWindow) {
        return;
    }
    // No frame of the private video may stay visible in the kept window.
    auto* black = new QWidget;
    // A plain QWidget does not paint its palette's window colour as a child unless this is on.
    black->setAutoFillBackground(true);
    QPalette palette = black->palette();
    palette.setColor(QPalette::Window, Qt::black);
    black->setPalette(palette);
    // The player view goes now: the locking task releases the player it shows, and a view left
    // for a later deletion would reach into it.
    delete m_playerWindow->takeCentralWidget();
    // The window takes ownership of the black widget, so a later lock deletes it through
    // takeCentralWidget() like any other view.
    m_playerWindow->setCentralWidget(black);
    m_playerWindow->hide();
}

// The waiting half of lock(), in a fixed order: the old operation ends, the position is saved, the
// player shuts down, and only then is the store locked. Each early exit finishes the task too, or
// those waiting in awaitLocking() would hang.
QCoro::Task<void> PrivateSpace::finishLocking(QPointer<PrivateSpace> self, std::shared_ptr<PrivateTask> previous,
                                                 std::optional<VaultItem> checkpoint,
                                                 std::unique_ptr<PlayerModel> oldPlayer,
                                                 std::shared_ptr<PrivateTask> task)
{
    if (!self) {
        task->finish();
        co_return;
    }
    if (previous) {
        auto ending = PrivateTask::join(previous);
        co_await std::move(ending);
    }
    // Has to come before the store is locked below. A failed save must not stop the lock, so its
    // error is swallowed.
    if (self && checkpoint) {
        try {
            auto saving = self->m_store->update(*checkpoint);
            co_await std::move(saving);
        } catch (...) {
            // The item keeps its older position.
        }
    }
    // Does not depend on self: the player belongs to this coroutine and is shut down properly even
    // if the space has gone.
    if (oldPlayer) {
        auto stopping = oldPlayer->shutdown();
        co_await std::move(stopping);
        oldPlayer.reset();
    }
    if (!self) {
        task->finish();
        co_return;
    }
    auto locking = self->m_store->lock();
    co_await std::move(locking);
    if (!self) {
        task->finish();
        co_return;
    }
    auto answer = self->m_store->exists();
    const bool exists = co_await std::move(answer);
    if (self) {
        self->setExists(exists);
        self->m_operation.reset();
        // lock() cancelled the previous token, so operations after this point need a new one.
        self->m_cancellation = VaultCancellation();
        if (self->m_locking == task) {
            self->m_locking.reset();
        }
    }
    // Finished after m_locking is cleared, so that a caller resumed by awaitLocking() can use
    // perform() straight away.
    task->finish();
}

// Waits for finishLocking(), after which the store has been locked and the runner accepts work
// again.
QCoro::Task<void> PrivateSpace::awaitLocking()
{
    auto ending = PrivateTask::join(m_locking);
    co_await std::move(ending);
}

// Cancelling does not wake a sleeping timer; it notices at the end of its current slice and ends
// without locking. Clearing the deadline as well tells resumeAfterActivation() that nothing is
// pending.
void PrivateSpace::cancelAutoLock()
{
    if (m_autoLockTask) {
        m_autoLockTask->cancel();
    }
    m_autoLockTask.reset();
    m_autoLockDeadline.reset();
}

// Starts the countdown afresh on each call. With an uptime of 1000 and a delay whose raw value is
// 60, the deadline is 1060. Without a delay, or when the space is not unlocked, it locks at once,
// which also stops an operation under way.
void PrivateSpace::scheduleAutoLock()
{
    assertMainThread("PrivateSpace::scheduleAutoLock");
    cancelAutoLock();
    if (m_unlocked && m_autoLockDelay != PrivateAutoLockDelay::immediately) {
        const double deadline = m_clock.uptime() + rawValue(m_autoLockDelay);
        m_autoLockDeadline = deadline;
        auto timer = PrivateTask::make();
        m_autoLockTask = timer;
        autoLockTimer(QPointer<PrivateSpace>(this), deadline, timer);
        return;
    }
    lock();
}

QCoro::Task<void> PrivateSpace::autoLockTimer(QPointer<PrivateSpace> self, double deadline,
                                                 std::shared_ptr<PrivateTask> task)
{
    // Short slices, re-reading the clock each time: a wait measured by a timer alone would not
    // count time the computer spent asleep.
    const int slice = self->m_environment.autoLockSliceMs;
    while (self && !task->isCancelled()) {
        const double left = deadline - self->m_clock.uptime();
        if (left <= 0) {
            break;
        }
        // The added millisecond keeps the wait from rounding down to zero and the loop from
        // spinning. With 0.25 seconds left and a slice of 1000, it waits 251 ms; with 0.0004 left,
        // 1 ms.
        const auto wait = std::chrono::milliseconds(std::min<qint64>(slice, qint64(left * 1000.0) + 1));
        auto pause = QCoro::sleepFor(wait);
        co_await std::move(pause);
    }
    if (task->isCancelled() || !self) {
        task->finish();
        co_return;
    }
    // Locks only for the deadline still in force; a cleared one compares unequal. The exact
    // comparison of doubles works because both are copies of one value.
    if (self->m_autoLockDeadline == deadline) {
        self->lock();
    }
    task->finish();
}

// Covers a return after the deadline but before the timer's next look at the clock, for instance
// after sleep. With a deadline of 1060, coming back at 1075 locks, while coming back at 1030 drops
// the countdown.
void PrivateSpace::resumeAfterActivation()
{
    assertMainThread("PrivateSpace::resumeAfterActivation");
    if (!m_autoLockDeadline) {
        cancelAutoLock();
    } else if (m_clock.uptime() >= *m_autoLockDeadline) {
        lock();
    } else {
        cancelAutoLock();
    }
}

// Runs the panel modally and registers it so that lock() can close it. Answers nothing when the
// panel was destroyed while its event loop ran, which the QPointer reveals.
std::optional<int> PrivateSpace::runFilePanel(const QPointer<QFileDialog>& panel)
{
    m_activeFilePanel = panel;
    const int answer = panel->exec();
    m_activeFilePanel = nullptr;
    if (!panel)
        return std::nullopt;
    return answer;
}

void PrivateSpace::addMessage(QFileDialog& panel, const QString& text)
{
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout())) {
        // The row count is the index of the first free row: in a grid with rows 0 to 3 the label
        // goes into row 4, across the full width. A panel whose layout is not a grid gets no
        // message.
        auto* label = new QLabel(text, &panel);
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

} // namespace quorvel
