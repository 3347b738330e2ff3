// The private space's own entry points to moves, imports, deletion and export: refusals and
// their messages, the waiting batch of a locked space, the panels, and recovery at unlock.

#include "app/private/tests/PrivateTestSupport.h"

#include "app/private/PrivateMoves.h"
#include "platform/Bookmark.h"
#include "vault/VaultError.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

QByteArray bytes(int size, char fill) { return QByteArray(size, fill); }

// Each test builds its space with f.make(), which leaves it locked, and f.setUp() then gives it an
// open vault. Operations run asynchronously, so a test calls f.settle() before it looks at their
// outcome. Tests whose vault was made by another process skip setUp() and unlock with the password
// instead.
class PrivateSpaceMovesTest : public ::testing::Test {
protected:
    PrivateFixture f;

    // Puts a video into the ordinary library: the file goes to the path derived from its id, and
    // only then is the entry saved, so the library does not list a video whose bytes are missing.
    // The name is for display only; the file on disk is named by the id and ends in mp4.
    MediaLibraryItem addVideo(const QString& name, const QByteArray& content)
    {
        const QUuid id = QUuid::createUuid();
        MediaLibraryItem item(id, name, MediaLibraryItem::Source::file(MediaLibraryService::relativeFilePath(id, QStringLiteral("mp4"))),
                              QDateTime::currentDateTimeUtc());
        const QString file = f.documents() + QLatin1Char('/') + item.source.value;
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be
        // used in a function that returns an item.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        f.service->save(item);
        return item;
    }

    bool inLibrary(const QUuid& id) const
    {
        for (const MediaLibraryItem& item : f.service->entries()) {
            if (item.id == id)
                return true;
        }
        return false;
    }

    // File i holds 64 + i bytes, so files(3) gives in-0, in-1 and in-2 with 64, 65 and 66 bytes.
    // The names start again at in-0 on each call, so a test that needs two separate batches passes
    // a different extension for one of them.
    QList<QUrl> files(int count, const QString& extension = QStringLiteral("mp4"))
    {
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i)
            urls << QUrl::fromLocalFile(f.writeFile(QStringLiteral("in-%1.%2").arg(i).arg(extension), bytes(64 + i, 'v')));
        return urls;
    }

    // Answers the next modal file panel with `path` (nothing: cancel) once it is shown; with a
    // name, a screenshot goes to artifacts/private first.
    void answerPanel(std::optional<QString> path, const QString& screenshot = {})
    {
        // Must be armed before the call that opens the panel: the timer fires once events are
        // handled again, which is inside the panel's modal loop. The arguments are captured by
        // value because this function has returned by then.
        QTimer::singleShot(0, [path, screenshot] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!panel) {
                ADD_FAILURE() << "no panel";
                return;
            }
            // The picture has to be taken before the answer, while the panel is still shown.
            if (!screenshot.isEmpty()) {
                const QString folder = QDir::current().filePath(QStringLiteral("artifacts/private"));
                QDir().mkpath(folder);
                panel->grab().save(folder + QLatin1Char('/') + screenshot);
            }
            if (!path) {
                panel->reject();
                return;
            }
            panel->selectFile(*path);
            // QFileDialog declares accept() protected, so the call goes through the QDialog base,
            // where it is public. It is virtual, so the file dialog's own handling of the
            // selection still runs.
            static_cast<QDialog*>(panel)->accept();
        });
    }
};

// Three refusals share one message. The error is cleared before the empty case, so that the
// message found there cannot be the one left by the locked case.
TEST_F(PrivateSpaceMovesTest, MovingInIsRefusedWithAMessageWhileLockedBusyOrEmpty)
{
    PrivateSpace& space = f.make();
    const MediaLibraryItem item = addVideo(QStringLiteral("A"), bytes(100, 'a'));
    space.moveIntoPrivate({item.id});
    EXPECT_EQ(space.error(), text("private_item_busy")) << "locked";

    f.setUp();
    space.setError(std::nullopt);
    space.moveIntoPrivate({});
    EXPECT_EQ(space.error(), text("private_item_busy")) << "empty";

    Gate gate;
    // The operation waits at the gate and so keeps the space busy for as long as the test needs.
    // It refers to the local gate, so the gate has to be opened and the space settled before the
    // test returns.
    space.perform([&gate](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
        auto waiting = gate.wait();
        co_await std::move(waiting);
    });
    space.moveIntoPrivate({item.id});
    EXPECT_EQ(space.error(), text("private_item_busy")) << "busy";
    gate.open();
    ASSERT_TRUE(f.settle());
    // The refused moves left the video where it was.
    EXPECT_TRUE(inLibrary(item.id));
}

TEST_F(PrivateSpaceMovesTest, AMoveInAndBackRunsAsOperationsAndPublishesTheVaultsItems)
{
    PrivateSpace& space = f.make();
    f.setUp();
    const MediaLibraryItem item = addVideo(QStringLiteral("Round trip"), bytes(5000, 'r'));
    space.moveIntoPrivate({item.id});
    // The space is busy as soon as the call returns, before any event is handled, so a second
    // operation cannot slip in between.
    EXPECT_TRUE(space.busy());
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(space.error()) << space.error()->toStdString();
    ASSERT_EQ(space.items().size(), 1);
    // The vault item keeps the library item's id, which is why the same id serves for the way back
    // and for the library check after it.
    EXPECT_EQ(space.items()[0].id, item.id);
    EXPECT_FALSE(inLibrary(item.id));
    EXPECT_FALSE(space.canMoveIntoPrivate({item.id}));

    space.moveOutOfPrivate({item.id});
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(space.error()) << space.error()->toStdString();
    EXPECT_TRUE(space.items().isEmpty());
    EXPECT_TRUE(inLibrary(item.id));

    space.lock();
    ASSERT_TRUE(f.settle());
    // Unlike moveIntoPrivate(), which reports private_item_busy on a locked space, this direction
    // starts no operation and sets no error.
    space.moveOutOfPrivate({item.id});
    EXPECT_FALSE(space.busy());
    EXPECT_FALSE(space.error()) << "a locked space says nothing";
}

TEST_F(PrivateSpaceMovesTest, CancellingAMoveStillListsWhatAlreadyMoved)
{
    PrivateSpace& space = f.make();
    f.setUp();
    const MediaLibraryItem a = addVideo(QStringLiteral("First"), bytes(3000, 'a'));
    const MediaLibraryItem b = addVideo(QStringLiteral("Second"), bytes(3000, 'b'));
    // The view's Cancel (the token, then the task) once the first video has left the library.
    const QMetaObject::Connection cancelling = QObject::connect(f.service.get(), &MediaLibraryService::entriesChanged, [&] {
        // Signals that arrive while both videos are still listed are ignored. As soon as either is
        // gone the condition fails and the cancel goes out, so the test does not depend on which
        // video is moved first.
        if (!space.busy() || (inLibrary(a.id) && inLibrary(b.id)))
            return;
        space.cancellation().cancel();
        // The operation is looked up at the moment of the signal and may be absent, hence the
        // check.
        if (space.operation())
            space.operation()->cancel();
    });
    space.moveIntoPrivate({a.id, b.id});
    ASSERT_TRUE(f.settle());
    // The handler refers to locals of this test, while the service belongs to the fixture and
    // outlives them. A later signal would reach dead objects if the connection stayed.
    QObject::disconnect(cancelling);
    EXPECT_EQ(space.error(), text("private_cancelled"));
    // Comparing the two answers for inequality demands exactly one video left in the library,
    // whichever it is; the next line then picks the one that is gone as the moved one.
    ASSERT_NE(inLibrary(a.id), inLibrary(b.id)) << "one moved, the other stayed";
    const QUuid moved = inLibrary(a.id) ? b.id : a.id;
    ASSERT_EQ(space.items().size(), 1) << "the moved video is listed at once";
    EXPECT_EQ(space.items()[0].id, moved);
    // Cancelling between two videos is a clean stop: the finished move is complete and the other
    // left nothing to recover.
    EXPECT_FALSE(space.hasPendingRecovery());
}

TEST_F(PrivateSpaceMovesTest, AnInterruptedMoveIsFinishedByTheNextUnlock)
{
    PrivateSpace& space = f.make();
    f.setUp();
    const MediaLibraryItem item = addVideo(QStringLiteral("Interrupted"), bytes(3000, 'i'));
    // The vault copy is committed, then the space locks before anything else.
    auto imported = space.store().importFile(f.documents() + QLatin1Char('/') + item.source.value, item.name, item.id,
                                             item.id, std::nullopt, std::nullopt, VaultCancellation());
    await(imported);
    // The library entry still exists at this point, so the video is in both places, as after a
    // crash between the vault copy and the removal from the library.
    space.lock();
    ASSERT_TRUE(f.settle());

    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(space.unlocked()) << space.error().value_or(QString()).toStdString();
    EXPECT_FALSE(space.hasPendingRecovery());
    // The unlock completed the move: the video is listed once in the vault, and its library entry
    // is gone.
    ASSERT_EQ(space.items().size(), 1);
    EXPECT_FALSE(inLibrary(item.id));
}

TEST_F(PrivateSpaceMovesTest, ARetryFinishesWhatItCanAndKeepsTheJournalOfWhatFails)
{
    PrivateSpace& space = f.make();
    f.setUp();
    // Both copies committed to the vault, neither move journalled as verified; then the user
    // deletes the first from the library, and the second names a subtitle outside the folder.
    const MediaLibraryItem orphan = addVideo(QStringLiteral("Orphan"), bytes(3000, 'o'));
    MediaLibraryItem escaping = addVideo(QStringLiteral("Escaping"), bytes(3000, 'e'));
    // Importing through the store, not through moveIntoPrivate(), leaves both library entries in
    // place, which is the state of a move that stopped after its copy.
    for (const MediaLibraryItem& item : {orphan, escaping}) {
        auto imported = space.store().importFile(f.documents() + QLatin1Char('/') + item.source.value, item.name,
                                                 item.id, item.id, std::nullopt, std::nullopt, VaultCancellation());
        await(imported);
    }
    f.service->deleteItem(orphan.id);
    // The path climbs out of the library's folder: "Media/.." is the folder itself, and the second
    // ".." goes one level above it. Recovery cannot finish this move while the entry names such a
    // subtitle.
    escaping.subtitles = QList<MediaSubtitleReference>{
        MediaSubtitleReference(QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("Media/../../x.srt"))};
    f.service->save(escaping);

    space.perform(PrivateSpace::retryRecovery());
    ASSERT_TRUE(f.settle());
    // One failing move sets the error for the whole pass but does not keep the other from being
    // finished.
    EXPECT_EQ(space.error(), text("private_recovery_pending"));
    EXPECT_TRUE(space.hasPendingRecovery());
    // With its library entry deleted, the vault copy is the only one left, so it is kept and
    // shown. The other video is held back from the list while its move is unfinished, which is why
    // the size is 1 and not 2.
    ASSERT_EQ(space.items().size(), 1) << "the video whose library entry went is listed";
    EXPECT_EQ(space.items()[0].id, orphan.id);
    EXPECT_TRUE(inLibrary(escaping.id));

    // Without this the check below would also pass on the message of the first retry.
    space.setError(std::nullopt);
    space.perform(PrivateSpace::retryRecovery());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_recovery_pending")) << "tried again";
    EXPECT_TRUE(space.hasPendingRecovery());
}

TEST_F(PrivateSpaceMovesTest, FilesHandedOverWhileLockedWaitForTheUnlock)
{
    PrivateSpace& space = f.make();
    f.setUp();
    space.lock();
    ASSERT_TRUE(f.settle());

    // An empty list is not taken on, so no waiting batch comes from it.
    EXPECT_FALSE(space.acceptIncomingFiles({}));
    const QList<QUrl> first = files(3, QStringLiteral("mkv"));
    EXPECT_TRUE(space.acceptIncomingFiles(first));
    // Accepting a file opens one access to it, which stays open while the batch waits.
    EXPECT_EQ(SecurityScope::activeCount(first[0].toLocalFile()), 1);
    // One more than the 500 files a waiting batch can hold: in-0 to in-499 are kept and in-500 is
    // dropped, yet the batch as a whole is still accepted.
    QList<QUrl> batch = files(501);
    EXPECT_TRUE(space.acceptIncomingFiles(batch));
    EXPECT_EQ(SecurityScope::activeCount(first[0].toLocalFile()), 0) << "a newer batch replaces the first";
    EXPECT_TRUE(space.waitingForImport());
    EXPECT_EQ(space.pendingFileImports(), batch.mid(0, 500));
    // The grants are cut at the same limit as the addresses, so there is one for each waiting
    // file.
    EXPECT_EQ(space.pendingFileGrants().size(), 500);

    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("wrong-password")));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.waitingForImport()) << "a failed unlock keeps the batch";

    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    // The unlock goes on to import the waiting batch by itself. Settling covers all 500 imports,
    // hence the longer limit.
    ASSERT_TRUE(f.settle(120000));
    EXPECT_FALSE(space.error()) << space.error()->toStdString();
    EXPECT_FALSE(space.waitingForImport());
    ASSERT_EQ(space.items().size(), 500);
    // The first and the last name together show that the import kept the order of the batch.
    EXPECT_EQ(space.items()[0].name, QStringLiteral("in-0.mp4"));
    EXPECT_EQ(space.items()[499].name, QStringLiteral("in-499.mp4"));
    EXPECT_EQ(space.notice(), text("private_original_preserved"));
    // The accesses are given back after the import, and the user's originals stay on disk, as the
    // notice says.
    EXPECT_EQ(SecurityScope::activeCount(batch[0].toLocalFile()), 0);
    EXPECT_TRUE(QFile::exists(batch[0].toLocalFile()));
}

TEST_F(PrivateSpaceMovesTest, ABusySpaceRefusesFilesAndLeavingReleasesTheBatch)
{
    PrivateSpace& space = f.make();
    f.setUp();
    space.lock();
    ASSERT_TRUE(f.settle());
    const QList<QUrl> waiting = files(2);
    ASSERT_TRUE(space.acceptIncomingFiles(waiting));
    Gate gate;
    // A locked space can be busy too: the operation runs without an unlock and waits at the gate.
    space.perform([&gate](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
        auto waitingGate = gate.wait();
        co_await std::move(waitingGate);
    });
    // A busy space turns new files away, where an idle locked one would have let them replace the
    // waiting batch. The different extension keeps these files from overwriting those of the
    // waiting batch.
    EXPECT_FALSE(space.acceptIncomingFiles(files(1, QStringLiteral("mov"))));
    EXPECT_EQ(space.pendingFileImports(), waiting) << "the waiting batch stays";
    gate.open();
    ASSERT_TRUE(f.settle());
    // Drops the batch together with its accesses, so no file stays open to the space without a
    // batch that needs it.
    space.releaseFileGrants();
    EXPECT_FALSE(space.waitingForImport());
    EXPECT_EQ(SecurityScope::activeCount(waiting[0].toLocalFile()), 0);
}

TEST_F(PrivateSpaceMovesTest, AnImportThatMeetsAFileOfAnotherKindStopsThereAndGivesTheGrantsBack)
{
    PrivateSpace& space = f.make();
    f.setUp();
    const QList<QUrl> urls{QUrl::fromLocalFile(f.writeFile(QStringLiteral("a.mp4"), bytes(10, 'a'))),
                           QUrl::fromLocalFile(f.writeFile(QStringLiteral("b.txt"), bytes(10, 'b'))),
                           QUrl::fromLocalFile(f.writeFile(QStringLiteral("c.mkv"), bytes(10, 'c')))};
    // Opens the accesses that are handed to startImport() as its second argument. From then on the
    // import has to give them back, whether it succeeds or not.
    for (const QUrl& url : urls)
        SecurityScope::startAccessing(url.toLocalFile());
    space.startImport(urls, urls);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_operation_error"));
    EXPECT_FALSE(space.notice());
    // The import goes in order: a.mp4 is stored and kept, b.txt stops the run, and c.mkv is not
    // imported although its kind would have been accepted.
    ASSERT_EQ(space.items().size(), 1);
    EXPECT_EQ(space.items()[0].name, QStringLiteral("a.mp4"));
    // This includes c.mkv, whose access was opened but whose import did not take place.
    for (const QUrl& url : urls)
        EXPECT_EQ(SecurityScope::activeCount(url.toLocalFile()), 0);
}

TEST_F(PrivateSpaceMovesTest, TheImportPanelImportsItsChoiceAndALockCancelsIt)
{
    PrivateSpace& space = f.make();
    f.setUp();
    const QString chosen = f.writeFile(QStringLiteral("Chosen.webm"), bytes(99, 'w'));
    answerPanel(chosen, QStringLiteral("import-panel.png"));
    space.presentImportPanel();
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(space.items().size(), 1);
    EXPECT_EQ(space.items()[0].name, QStringLiteral("Chosen.webm"));

    // Queued before the panel opens, so the lock comes while the panel is up. The call below can
    // only come back if the lock closes the panel.
    QTimer::singleShot(0, [&space] { space.lock(); });
    space.presentImportPanel();
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(space.unlocked());
    EXPECT_FALSE(space.busy());
}

TEST_F(PrivateSpaceMovesTest, ThePanelsLeaveNoFolderBehindForTheLibrarysPanels)
{
    // The toolkit's settings file of this run, not the one the other test programs share.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, f.temp.filePath(QStringLiteral("config")));
    // Gives the raw text of the settings file, or an empty string when it does not exist.
    const auto recorded = [&] {
        QFile file(f.temp.filePath(QStringLiteral("config/QtProject.conf")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // A QFileDialog made without a folder starts in the one the toolkit remembers from the last
    // panel, so building one reveals that memory without showing it.
    const auto nextPanelOpensIn = [] { return QFileDialog(nullptr).directory().absolutePath(); };
    const QString library = f.temp.filePath(QStringLiteral("Public"));
    QDir().mkpath(library);
    {
        // The inner scope matters: the dialog writes its state to the settings when it is
        // destroyed, so the folder is recorded before the next check.
        QFileDialog panel;
        panel.setOption(QFileDialog::DontUseNativeDialog);
        panel.setDirectory(library);
    }
    // Shows that the toolkit does remember folders here. Without this the final comparison would
    // prove nothing.
    ASSERT_EQ(nextPanelOpensIn(), library);

    PrivateSpace& space = f.make();
    f.setUp();
    // Import and export each get a folder of their own, and both names contain "Hidden", so one
    // search of the settings finds a trace of either panel.
    QDir().mkpath(f.temp.filePath(QStringLiteral("Hidden In")));
    QDir().mkpath(f.temp.filePath(QStringLiteral("Hidden Out")));
    answerPanel(f.writeFile(QStringLiteral("Hidden In/Secret.webm"), bytes(99, 's')));
    space.presentImportPanel();
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(space.items().size(), 1);
    answerPanel(f.temp.filePath(QStringLiteral("Hidden Out/Copy.webm")));
    space.exportPrivateItem(space.items()[0]);
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(QFile::exists(f.temp.filePath(QStringLiteral("Hidden Out/Copy.webm"))));

    // The memory of the running program and the file on disk are checked separately, since a
    // folder could survive in one and not in the other.
    EXPECT_EQ(nextPanelOpensIn(), library);
    EXPECT_FALSE(recorded().contains(QStringLiteral("Hidden"))) << recorded().toStdString();
}

TEST_F(PrivateSpaceMovesTest, DeletingIsRefusedWhileLockedAndRemovesForGoodOtherwise)
{
    PrivateSpace& space = f.make();
    // Any id will do, because the locked space refuses before it matters whether the item exists.
    space.deletePrivateItems({QUuid::createUuid()});
    EXPECT_EQ(space.error(), text("private_item_busy"));
    f.setUp();
    const QList<QUrl> urls = files(2);
    // No accesses were opened for these files, so there are none to hand over.
    space.startImport(urls, {});
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(space.items().size(), 2);
    space.deletePrivateItems({space.items()[0].id});
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(space.items().size(), 1);
    // The list was in-0.mp4, in-1.mp4; deleting the first entry leaves the second.
    EXPECT_EQ(space.items()[0].name, QStringLiteral("in-1.mp4"));
}

TEST_F(PrivateSpaceMovesTest, ExportWritesAVerifiedPlainCopyWhereTheUserChose)
{
    PrivateSpace& space = f.make();
    f.setUp();
    const MediaLibraryItem item = addVideo(QStringLiteral("Export me"), bytes(4096, 'e'));
    space.moveIntoPrivate({item.id});
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(space.items().size(), 1);
    const VaultItem stored = space.items()[0];

    QString suggested;
    // Reads the suggested name from the panel's text field and cancels. If no panel came up, the
    // string stays empty and the comparison below fails.
    QTimer::singleShot(0, [&suggested] {
        if (auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (auto* field = panel->findChild<QLineEdit*>())
                suggested = field->text();
            panel->reject();
        }
    });
    space.exportPrivateItem(stored);
    // The suggestion is the item's display name with the extension of its stored file: "Export me"
    // and ".mp4".
    EXPECT_EQ(suggested, QStringLiteral("Export me.mp4"));
    EXPECT_FALSE(space.busy()) << "a cancelled panel exports nothing";

    QDir().mkpath(f.temp.filePath(QStringLiteral("out")));
    const QString destination = f.temp.filePath(QStringLiteral("out/copy.mp4"));
    answerPanel(destination, QStringLiteral("export-panel.png"));
    space.exportPrivateItem(stored);
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(space.error()) << space.error()->toStdString();
    EXPECT_EQ(space.notice(), text("private_exported"));
    QFile copy(destination);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes(4096, 'e'));
    // Hidden entries are listed too, so a temporary export folder left beside the copy, whose name
    // starts with a dot, would make the comparison fail.
    EXPECT_EQ(QDir(f.temp.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList(QStringLiteral("copy.mp4")));
}

// Every store call that needs a file's key (the export's verification among them) looks at the
// destination folder first: whether plain bytes lie there and whether the record names them.
class WatchingVault : public VaultStore {
public:
    WatchingVault(const QString& root, QString out, QString record)
        : VaultStore(root, nullptr), m_out(std::move(out)), m_record(std::move(record))
    {
    }
    // Counts sightings, not exports: one export can add several, one for each key request made
    // while plain bytes lie there. Atomic, so that the counting does not depend on the thread on
    // which the store asks for a key.
    std::atomic<int> plainSeen{0};
    std::atomic<int> plainRecorded{0};

protected:
    VaultKey fileKey(const VaultItem& item, const VaultKey& master) override
    {
        const QDir out(m_out);
        for (const QString& name : out.entryList({QStringLiteral(".quorvel-export-*")}, QDir::Dirs | QDir::Hidden)) {
            // The size is 0 both for a missing file and for an empty one, so a folder counts only
            // once bytes have been written into it.
            if (QFileInfo(out.filePath(name + QStringLiteral("/verified-export"))).size() == 0)
                continue;
            ++plainSeen;
            // The record is searched as raw text for the folder's full path. The second counter
            // thus equals the first only if each folder seen with plain bytes was already named in
            // the record.
            QFile record(m_record);
            if (record.open(QIODevice::ReadOnly) && record.readAll().contains(out.filePath(name).toUtf8()))
                ++plainRecorded;
        }
        // The real key is returned unchanged, so watching does not alter the export.
        return VaultStore::fileKey(item, master);
    }

private:
    QString m_out;
    QString m_record;
};

TEST_F(PrivateSpaceMovesTest, AnExportIsRecordedWhilePlainBytesLieBesideItsDestination)
{
    const QString out = f.temp.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    // The record lies next to the vault folder, not inside it.
    const QString record = QFileInfo(f.vaultFolder()).absolutePath() + QStringLiteral("/private-exports.json");
    WatchingVault* vault = nullptr;
    PrivateSpace::Environment environment = f.environment();
    environment.makeStore = [&](const QString& root) {
        auto made = std::make_unique<WatchingVault>(root, out, record);
        // Only a view for reading the counters; the space owns the store, so the pointer is good
        // only while the space keeps it.
        vault = made.get();
        return made;
    };
    PrivateSpace& space = f.make(environment);
    f.setUp();
    space.startImport({QUrl::fromLocalFile(f.writeFile(QStringLiteral("Clip.mp4"), bytes(70'000, 'c')))}, {});
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(space.items().size(), 1);

    answerPanel(out + QStringLiteral("/Clip.mp4"));
    space.exportPrivateItem(space.items()[0]);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.notice(), text("private_exported"));
    // Guards the next check: if the vault had seen no plain bytes at all, 0 would equal 0 and the
    // comparison would pass without having tested anything.
    EXPECT_GT(vault->plainSeen, 0);
    EXPECT_EQ(vault->plainRecorded, vault->plainSeen) << "plain bytes beside the destination, unrecorded";
    EXPECT_FALSE(QFile::exists(record)) << "nothing left to remember";
}

// A process that exports a vault video is killed while plain bytes lie in the temporary folder
// beside the destination; the next start of the space, and the next unlock, remove them.
TEST_F(PrivateSpaceMovesTest, PlainBytesOfAKilledExportGoAtTheNextStartAndUnlock)
{
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/private_export_crash_helper");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    const QString out = f.temp.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    QDir().mkpath(f.vaultFolder());
    const QString source = f.writeFile(QStringLiteral("Clip.mp4"), bytes(3 * 1024 * 1024 + 5, 'p'));
    const QString record = QFileInfo(f.vaultFolder()).absolutePath() + QStringLiteral("/private-exports.json");
    const auto leftovers = [&] {
        return QDir(out).entryList({QStringLiteral(".quorvel-export-*")}, QDir::Dirs | QDir::Hidden);
    };
    // Runs the helper until it dies and confirms the state each part of the test starts from:
    // exactly one temporary folder with plain bytes in it, and no file at the destination. Exactly
    // one also means that the folder of the run before was removed.
    const auto killedExport = [&] {
        QProcess process;
        process.start(helper, {f.vaultFolder(), record, source, out + QStringLiteral("/Clip.mp4")});
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << process.readAllStandardOutput().toStdString();
        const QStringList left = leftovers();
        ASSERT_EQ(left.size(), 1);
        EXPECT_GT(QFileInfo(out + QLatin1Char('/') + left[0] + QStringLiteral("/verified-export")).size(), 0);
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("/Clip.mp4")));
    };

    killedExport();
    // Building the space is enough for the cleanup; it is still locked here.
    PrivateSpace& space = f.make();
    EXPECT_TRUE(leftovers().isEmpty()) << "removed at the start";

    // The space already exists this time, so its cleanup at the start is over and only the unlock
    // can remove the new folder.
    killedExport();
    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(space.unlocked()) << space.error().value_or(QString()).toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << "removed at the unlock";
    EXPECT_FALSE(QFile::exists(record)) << "nothing left to remember";
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // The destination's drive is away at the next start and unlock (its folder moved off), and
    // comes back later with the plain copy still on it.
    space.lock();
    ASSERT_TRUE(f.settle());
    killedExport();
    const QString away = f.temp.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QDir().rename(out, away));
    // Ends the old space before a new one is made, as a restart would. The reference named space
    // is dead from here on, so the rest uses restarted.
    f.space.reset();
    PrivateSpace& restarted = f.make();
    restarted.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(restarted.unlocked()) << restarted.error().value_or(QString()).toStdString();
    // A folder that cannot be reached does not count as cleaned. Dropping its record now would
    // leave the plain copy behind for good once the drive returns.
    EXPECT_TRUE(QFile::exists(record)) << "remembered while its folder cannot be seen";
    restarted.lock();
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(QDir().rename(away, out));
    ASSERT_EQ(leftovers().size(), 1);
    // The same space unlocks again without a restart, so each unlock has to go through the record
    // anew.
    restarted.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(restarted.unlocked());
    EXPECT_TRUE(leftovers().isEmpty()) << "removed once the drive is back";
    EXPECT_FALSE(QFile::exists(record));
}

// A process moving a private video back to the library is killed right after the library took
// it, before the move was journalled as committed. After the restart the user deletes the video
// from the library; the next unlock finishes the move without bringing the video back.
TEST_F(PrivateSpaceMovesTest, AMoveBackKilledAfterTheLibraryTookTheVideoLeavesItsLaterDeletion)
{
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/private_export_crash_helper");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    // The helper and the service made after it get the same two folders, so what the helper put
    // into the library is what the new service reads.
    const QString support = f.temp.filePath(QStringLiteral("support"));
    const QByteArray content = bytes(2 * 1024 * 1024 + 9, 'm');
    const QString source = f.writeFile(QStringLiteral("Holiday.mp4"), content);
    // The helper has the library's folders to itself, as the killed run had.
    f.service.reset();
    QProcess process;
    process.start(helper, {QStringLiteral("move-out"), f.vaultFolder(), support, f.documents(), source});
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitStatus(), QProcess::CrashExit) << process.readAllStandardOutput().toStdString();

    // A fresh service stands for the restarted program: it knows only what the killed process had
    // written to disk.
    f.service = std::make_unique<MediaLibraryService>(support, f.documents(), false);
    ASSERT_EQ(f.service->entries().size(), 1) << "the library took the video before the kill";
    const MediaLibraryItem taken = f.service->entries()[0];
    const QString file = f.documents() + QLatin1Char('/') + taken.source.value;
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The whole video had arrived, so the deletion below removes a complete library item and not a
    // half-written one.
    ASSERT_EQ(written.readAll(), content);
    written.close();
    f.service->deleteItem(taken.id);
    ASSERT_FALSE(QFile::exists(file));

    PrivateSpace& space = f.make();
    // No setUp() here: the helper made the vault, and the unlock finds its unfinished move.
    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(space.unlocked()) << space.error().value_or(QString()).toStdString();
    EXPECT_FALSE(space.error());
    EXPECT_TRUE(space.items().isEmpty()) << "the move is finished";
    EXPECT_FALSE(space.hasPendingRecovery());
    // Finishing the move must not repeat its copy step: the missing library entry is the user's
    // decision, not a sign that the copy failed.
    EXPECT_FALSE(inLibrary(taken.id)) << "the deletion stands";
    EXPECT_FALSE(QFile::exists(file)) << "no plain copy written again";
}

} // namespace
