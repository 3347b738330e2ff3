#pragma once
// The private space: the one model object of the password-protected part of the library. It
// owns the vault store, the stream bridge, the cover cache and the private player, publishes
// what the private views show, and runs every piece of vault work as an operation through one
// runner (`perform`), at most one at a time.
//
// GUI thread only. Operations are QCoro tasks; after every co_await a body calls `check` with
// its generation and cancellation tokens, which throws VaultError::cancelled once a lock has
// replaced the generation, the token was cancelled or the task was stopped. Only `lock()`
// replaces the generation. Store calls run on the store's own executor and come back here.

#include "app/private/PrivateLibraryHooks.h"
#include "app/private/PrivateAutoLockDelay.h"
#include "app/private/PrivateTask.h"
#include "data/LibraryGroup.h"
#include "data/MediaLibraryItem.h"
#include "vault/VaultCancellation.h"
#include "vault/VaultItem.h"
#include "vault/VaultLibraryState.h"

#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QMenuBar;
class QWidget;

namespace quorvel {

class Clock;
class LibraryGroupStore;
class LibraryWindowState;
class PrivateCovers;
class VaultStreams;
class MediaLibraryService;
class PlaybackKeyboardHandler;
class PlayerModel;
class SessionLockMonitor;
class UserDefaults;
class VaultStore;

// What tests replace; the defaults are the application's.
struct PrivateSpaceEnvironment {
    // Default: a VaultStore over the folder that asks the volume for its free space.
    std::function<std::unique_ptr<VaultStore>(const QString& root)> makeStore;
    UserDefaults* defaults = nullptr;       // default: UserDefaults::standard()
    const Clock* continuousClock = nullptr; // default: CLOCK_BOOTTIME (counts while asleep)
    int autoLockSliceMs = 1000;             // the auto-lock timer re-reads the clock this often
    bool watchesApplication = true;         // application activity and termination
    // The session's sleep, lock, user switch and screen saver; null: a monitor of our own on
    // the system and session buses, unless `watchesSession` is false.
    SessionLockMonitor* lockMonitor = nullptr;
    bool watchesSession = true;
    // The private player for a new playback; default: a private PlayerModel over the bridge.
    std::function<std::unique_ptr<PlayerModel>(std::shared_ptr<VaultStreams> streams)> makePlayer;
    int checkpointIntervalMs = 5000; // resume state stored while a private video plays
};

class PrivateSpace final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPendingRecovery READ hasPendingRecovery NOTIFY hasPendingRecoveryChanged)
    Q_PROPERTY(bool showsLibraryImporter READ showsLibraryImporter WRITE setShowsLibraryImporter NOTIFY showsLibraryImporterChanged)
    Q_PROPERTY(bool waitingForImport READ waitingForImport NOTIFY waitingForImportChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY existsChanged)
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY unlockedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QList<quorvel::VaultItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(quorvel::VaultLibraryState libraryState READ libraryState NOTIFY libraryStateChanged)
    Q_PROPERTY(std::optional<QString> recoveryCode READ recoveryCode NOTIFY recoveryCodeChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(std::optional<QUuid> selectedGroup READ selectedGroup WRITE setSelectedGroup NOTIFY selectedGroupChanged)
    Q_PROPERTY(bool showsCovers READ showsCovers WRITE setShowsCovers NOTIFY showsCoversChanged)
    Q_PROPERTY(quorvel::PrivateAutoLockDelay autoLockDelay READ autoLockDelay WRITE setAutoLockDelay NOTIFY autoLockDelayChanged)

public:
    // An operation body: runs on the GUI thread with the space, the generation token and the
    // cancellation token it was started under; throws on failure.
    using Operation = std::function<QCoro::Task<void>(PrivateSpace& space, QUuid generation,
                                                      VaultCancellation cancellation)>;

    using Environment = PrivateSpaceEnvironment;

    // Throws std::system_error when the vault folder cannot be made (the caller then reports
    // "private_operation_error" and goes on without a private space).
    PrivateSpace(const QString& vaultFolder, const QString& documents, PlayerModel& ordinary,
                    MediaLibraryService& library, LibraryWindowState& windowState, PrivateLibraryHooks hooks,
                    Environment environment = {}, QObject* parent = nullptr);
    ~PrivateSpace() override;

    // MARK: published (GUI thread; each setter signals a change)

    bool hasPendingRecovery() const { return m_hasPendingRecovery; }
    void setHasPendingRecovery(bool value);
    bool showsLibraryImporter() const { return m_showsLibraryImporter; }
    void setShowsLibraryImporter(bool value);
    bool waitingForImport() const { return m_waitingForImport; }
    void setWaitingForImport(bool value);
    bool exists() const { return m_exists; }
    void setExists(bool value);
    bool unlocked() const { return m_unlocked; }
    void setUnlocked(bool value);
    bool busy() const { return m_busy; }
    void setBusy(bool value);
    const QList<VaultItem>& items() const { return m_items; }
    void setItems(const QList<VaultItem>& value);
    const VaultLibraryState& libraryState() const { return m_libraryState; }
    void setLibraryState(const VaultLibraryState& value);
    const std::optional<QString>& recoveryCode() const { return m_recoveryCode; }
    void setRecoveryCode(const std::optional<QString>& value);
    // Text already looked up.
    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& value);
    const std::optional<QString>& notice() const { return m_notice; }
    void setNotice(const std::optional<QString>& value);
    const std::optional<QUuid>& selectedGroup() const { return m_selectedGroup; }
    void setSelectedGroup(const std::optional<QUuid>& value);
    // Persisted under "privateSpace.showsCovers"; turning covers off empties the cover cache.
    bool showsCovers() const { return m_showsCovers; }
    void setShowsCovers(bool value);
    // Persisted under "privateSpace.autoLockDelaySeconds"; used at the next resignation.
    PrivateAutoLockDelay autoLockDelay() const { return m_autoLockDelay; }
    void setAutoLockDelay(PrivateAutoLockDelay value);

    // MARK: the runner

    // Starts an operation unless one (or the start-up check, or a lock) is under way, in which
    // case the request is ignored. Returns at once.
    void perform(Operation body);
    // Re-reads the vault's items and organisation and publishes them; throws.
    QCoro::Task<void> refresh(QUuid generation, VaultCancellation cancellation);
    // Throws VaultError::cancelled unless the space still exists, its generation is the token,
    // the cancellation is not cancelled and the running operation was not stopped.
    static void check(const QPointer<PrivateSpace>& space, const QUuid& generation,
                      const VaultCancellation& cancellation);
    void check(const QUuid& generation, const VaultCancellation& cancellation) const;
    // The looked-up text for a failure.
    static QString errorMessage(std::exception_ptr error);
    // Looks a key up in the default table (what `error` and `notice` hold).
    static QString message(const QString& key);
    static bool hasOpenTransition(const VaultItem& item);
    static bool isSettled(const VaultItem& item);

    // MARK: locking

    // Closes the space at once: everything visible synchronously, the rest in `locking()`.
    void lock();
    // Handlers of the application's activity.
    void scheduleAutoLock();
    void resumeAfterActivation();
    void cancelAutoLock();

    // MARK: set-up, unlock and credentials

    // Start an operation, or publish "private_password_short" for 5 characters or fewer.
    void create(const QString& password);
    // With a recovery code: the reset of a forgotten password (space locked). Without one: a
    // change while unlocked, proven by the current password.
    void changePassword(const QString& newPassword, const std::optional<QString>& recoveryCode,
                        const std::optional<QString>& currentPassword = std::nullopt);
    // Operation bodies for perform().
    static Operation confirmRecoveryCode();
    static Operation unlockWithPassword(QString password);
    static Operation unlockWithBiometrics();
    static Operation enableBiometrics();
    static Operation disableBiometrics();
    QCoro::Task<void> completeUnlock(QUuid generation, VaultCancellation cancellation);
    // Whether biometric unlock can be offered (a fresh test each time).
    static bool biometricsAvailable();

    // MARK: private playback (PrivateSpacePlayback.cpp)

    QCoro::Task<void> play(VaultItem item, QUuid generation, VaultCancellation cancellation);
    // The playing item with the private player's position, duration, rate and date; nothing
    // when nothing plays, the item is not in `items`, or the player switches or restores.
    std::optional<VaultItem> checkpointPlayback() const;
    void importSubtitles();
    QCoro::Task<void> addSubtitles(QList<QUrl> urls, QUuid itemID, QUuid generation, VaultCancellation cancellation);
    // Runs `panel` modally where a lock can cancel it; nothing when the panel went away meanwhile.
    std::optional<int> runFilePanel(const QPointer<QFileDialog>& panel);
    // The panel's explanation under its controls (the toolkit's dialog has no message area).
    static void addMessage(QFileDialog& panel, const QString& text);
    void showPlayerWindow(PlayerModel& player);
    // The private player window is closing.
    void windowWillClose();
    // The private player while its window is the active window.
    PlayerModel* focusedPlayer() const;

    // MARK: imports (PrivateSpaceImport.cpp)

    bool acceptIncomingFiles(const QList<QUrl>& urls);
    void presentImportPanel();
    void startImport(const QList<QUrl>& urls, const QList<QUrl>& grants);
    // Called after every operation that ends under the current generation.
    void importPendingFiles();
    // Stops access to every held grant and drops the waiting batch.
    void releaseFileGrants();
    static void stopAccessingGrants(const QList<QUrl>& grants);

    // MARK: moves (PrivateSpaceMoves.cpp, PrivateSpaceRecovery.cpp)

    bool canMoveIntoPrivate(const QSet<QUuid>& ids) const;
    void moveIntoPrivate(const QSet<QUuid>& ids);
    QCoro::Task<void> copyIntoVault(MediaLibraryItem item, QUuid generation, VaultCancellation cancellation);
    QCoro::Task<void> finishIntoPrivate(VaultItem item, QUuid generation, VaultCancellation cancellation);
    // A path inside the documents folder; throws for an absolute path, a ".." component or a
    // link that leads outside.
    QString documentFile(const QString& relativePath) const;
    void moveOutOfPrivate(const QSet<QUuid>& ids);
    QCoro::Task<void> finishIntoPublic(VaultItem item, QUuid generation, VaultCancellation cancellation);
    static Operation retryRecovery();
    QCoro::Task<void> recoverPendingTransitions(QUuid generation, VaultCancellation cancellation);

    // MARK: deletion and export (PrivateSpaceExport.cpp)

    void deletePrivateItems(const QSet<QUuid>& ids);
    void exportPrivateItem(const VaultItem& item);
    static void removeTemporaryItem(const QString& path);

    // MARK: groups (PrivateSpaceGroups.cpp)

    void reorderGroups(const QList<QUuid>& order);
    // Throws LibraryFailure for a name the store would refuse.
    void saveGroup(const std::optional<LibraryGroup>& group, const QString& name, LibraryGroup::Icon icon);
    void moveItems(const QSet<QUuid>& ids, const std::optional<QUuid>& group);
    QCoro::Task<void> removeGroup(LibraryGroup group, QUuid generation, VaultCancellation cancellation);
    QCoro::Task<void> setLayout(VaultLibraryState::Layout layout, QUuid generation, VaultCancellation cancellation);

    // MARK: fields others read or fill

    VaultStore& store() const { return *m_store; }
    PrivateCovers& covers() const { return *m_covers; }
    const std::shared_ptr<VaultStreams>& streams() const { return m_streams; }
    // The cancellation token of the running operation; views cancel long work through it.
    const VaultCancellation& cancellation() const { return m_cancellation; }
    QUuid generation() const { return m_generation; }
    const std::shared_ptr<PrivateTask>& operation() const { return m_operation; }
    // The running locking task; the quit sequence awaits it after lock().
    const std::shared_ptr<PrivateTask>& locking() const { return m_locking; }
    QCoro::Task<void> awaitLocking();
    std::optional<double> autoLockDeadline() const { return m_autoLockDeadline; }
    const std::shared_ptr<PrivateTask>& autoLockTask() const { return m_autoLockTask; }
    // The checkpoint loop of the private video playing now, if any.
    const std::shared_ptr<PrivateTask>& checkpointTask() const { return m_checkpointTask; }
    PlayerModel& ordinary() const { return m_ordinary; }
    MediaLibraryService& library() const { return m_library; }
    LibraryGroupStore& groups() const { return m_groups; }
    LibraryWindowState& windowState() const { return m_windowState; }
    const PrivateLibraryHooks& hooks() const { return m_hooks; }
    QString documents() const { return m_documents; }
    // The record of temporary export folders ("private-exports.json" beside the vault).
    QString exportRecord() const { return m_exportRecord; }
    PlayerModel* player() const { return m_player.get(); }
    QMainWindow* playerWindow() const { return m_playerWindow; }
    std::optional<QUuid> playingID() const { return m_playingID; }
    const QList<QUrl>& pendingFileImports() const { return m_pendingFileImports; }
    const QList<QUrl>& pendingFileGrants() const { return m_pendingFileGrants; }

    // Set by the private library controller: covers the library window's content.
    std::function<void()> shieldLibrary;
    // Set by the shell: the application's menu bar for the private player window.
    std::function<QMenuBar*(QWidget*)> playerMenuBar;

signals:
    void hasPendingRecoveryChanged();
    void showsLibraryImporterChanged();
    void waitingForImportChanged();
    void existsChanged();
    void unlockedChanged();
    void busyChanged();
    void itemsChanged();
    void libraryStateChanged();
    void recoveryCodeChanged();
    void errorChanged();
    void noticeChanged();
    void selectedGroupChanged();
    void showsCoversChanged();
    void autoLockDelayChanged();

private:
    static QCoro::Task<void> runOperation(QPointer<PrivateSpace> self, Operation body, QUuid generation,
                                          VaultCancellation cancellation, std::shared_ptr<PrivateTask> task);
    static QCoro::Task<void> runExistenceCheck(QPointer<PrivateSpace> self, std::shared_ptr<PrivateTask> task);
    static QCoro::Task<void> refreshQuietly(QPointer<PrivateSpace> self, QUuid generation);
    // `refresh`; outside an operation (the runner's own refresh) the running task is not asked.
    QCoro::Task<void> readContents(QUuid generation, VaultCancellation cancellation, bool inOperation);
    void finishOperation(const QUuid& generation, const VaultCancellation& cancellation);
    static QCoro::Task<void> finishLocking(QPointer<PrivateSpace> self, std::shared_ptr<PrivateTask> previous,
                                           std::optional<VaultItem> checkpoint,
                                           std::unique_ptr<PlayerModel> oldPlayer, std::shared_ptr<PrivateTask> task);
    static QCoro::Task<void> autoLockTimer(QPointer<PrivateSpace> self, double deadline,
                                           std::shared_ptr<PrivateTask> task);
    static QCoro::Task<void> createVault(PrivateSpace& space, QString password, QUuid generation,
                                         VaultCancellation cancellation);
    static QCoro::Task<void> changePasswordWork(PrivateSpace& space, QString password,
                                                std::optional<QString> recoveryCode,
                                                std::optional<QString> currentPassword, QUuid generation,
                                                VaultCancellation cancellation);
    void subscribe();
    void hidePlayerWindow();
    static QCoro::Task<void> playbackTask(QPointer<PrivateSpace> self, QPointer<PlayerModel> player,
                                          QUuid generation, VaultItem item, std::shared_ptr<VaultStreams> streams,
                                          std::shared_ptr<PrivateTask> task);

    // Published.
    bool m_hasPendingRecovery = false;
    bool m_showsLibraryImporter = false;
    bool m_waitingForImport = false;
    bool m_exists = false;
    bool m_unlocked = false;
    bool m_busy = false;
    QList<VaultItem> m_items;
    VaultLibraryState m_libraryState;
    std::optional<QString> m_recoveryCode;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    std::optional<QUuid> m_selectedGroup;
    bool m_showsCovers = false;
    PrivateAutoLockDelay m_autoLockDelay = PrivateAutoLockDelay::immediately;

    // Stored state.
    Environment m_environment;
    UserDefaults& m_defaults;
    const Clock& m_clock;
    std::unique_ptr<VaultStore> m_store;
    std::unique_ptr<PrivateCovers> m_covers;
    std::shared_ptr<PrivateTask> m_autoLockTask;
    std::optional<double> m_autoLockDeadline;
    QUuid m_generation;
    VaultCancellation m_cancellation;
    std::shared_ptr<PrivateTask> m_operation;
    std::shared_ptr<PrivateTask> m_locking;
    QList<QMetaObject::Connection> m_lifecycle;
    std::unique_ptr<SessionLockMonitor> m_ownLockMonitor;
    std::unique_ptr<PlayerModel> m_player;
    QPointer<QMainWindow> m_playerWindow;
    std::unique_ptr<PlaybackKeyboardHandler> m_keyboard;
    std::shared_ptr<VaultStreams> m_streams;
    std::optional<QUuid> m_playingID;
    std::shared_ptr<PrivateTask> m_checkpointTask;
    PlayerModel& m_ordinary;
    MediaLibraryService& m_library;
    PrivateLibraryHooks m_hooks;
    LibraryGroupStore& m_groups;
    LibraryWindowState& m_windowState;
    QPointer<QFileDialog> m_activeFilePanel;
    QList<QUrl> m_pendingFileImports;
    QList<QUrl> m_pendingFileGrants;
    QString m_documents;
    QString m_exportRecord;

    friend class PrivateSpaceTestAccess;
};

} // namespace quorvel
