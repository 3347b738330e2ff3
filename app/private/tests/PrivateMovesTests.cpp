// Moves between a real library and a real vault in a temporary folder: the whole sequences,
// interruptions after every journal step (a failed catalog write or a lock) followed by a
// restart and recovery, the refusals, imports of outside files and the verified export.

#include "app/private/PrivateMoves.h"

#include "app/player/tests/PlayerTestSupport.h"
#include "data/LastFileStore.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Bookmark.h"
#include "platform/PersistedJson.h"
#include "platform/testsupport/TaskSupport.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"
#include "vault/tests/VaultTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <filesystem>

namespace quorvel::test {
namespace {

// Only SetUp uses it, to create the vault. Later unlocks go through the exported key bytes
// instead.
const QString password = QStringLiteral("correct horse");

// A vault whose catalog writes can be made to fail: the n-th write from the moment it is armed
// fails, as a crash right before that journal step would leave the folder.
class InterruptibleVault : public VaultStore {
public:
    using VaultStore::VaultStore;
    // Number of writes that still go through. At 0 every further write fails, not just one, until
    // a test sets -1 again or openVault builds a new store.
    std::atomic<int> writesLeft{-1}; // -1: never fail
    // Counts attempts, failed ones included, so comparing it before and after a call shows whether
    // that call tried to write the catalog at all.
    std::atomic<int> writes{0};

protected:
    // Failing here, ahead of the base class, leaves the catalog exactly as the previous successful
    // write left it. The other files in the vault folder stay as the move had put them by then.
    void saveCatalog(const QList<VaultItem>& items, const VaultKey& key,
                     const std::optional<VaultLibraryState>& library) override
    {
        ++writes;
        // With writesLeft = 2 the first write lowers it to 1, the second to 0, and the third
        // throws. Zero is never lowered further, so a cleanup write attempted after the failure
        // fails too, as it would for a dead process.
        int left = writesLeft.load();
        if (left == 0)
            throw std::system_error(std::make_error_code(std::errc::io_error), "interrupted");
        if (left > 0)
            writesLeft = left - 1;
        VaultStore::saveCatalog(items, key, library);
    }
};

// Input for addVideo. The path is relative to the documents folder, and two videos may name the
// same path to share one subtitle file.
struct Subtitle {
    QString name;
    QString relativePath;
    QByteArray content;
};

// Fixture with a real vault and a real library side by side. Tests arm an interruption through
// vault->writesLeft or staleAtCheck, run a move, then usually call restart() and recover() and
// look at both sides.
class PrivateMovesTest : public PlayerFixture {
protected:
    // The vault is built while masterKey is still empty, so openVault leaves it locked and
    // create() can set it up. Only then is there a key to keep for later reopenings.
    void SetUp() override
    {
        PlayerFixture::SetUp();
        vaultFolder = path(QStringLiteral("vault"));
        openVault();
        await(vault->create(password));
        // Kept for the whole test so that openVault can unlock a fresh store on the same folder.
        masterKey = await(vault->keyForBiometrics());
        openLibrary();
    }

    // Both stores are destroyed before the base fixture undoes its own setup, so neither outlives
    // what it was built on.
    void TearDown() override
    {
        library.reset();
        vault.reset();
        PlayerFixture::TearDown();
    }

    // Replaces the store and unlocks it if a key is known. The new object starts with writesLeft
    // at -1 and writes at 0, so reopening also disarms a pending write failure and restarts the
    // count. The optional capacity function lets a test dictate how much free space the store
    // sees.
    void openVault(VaultStore::CapacityFunction capacity = nullptr)
    {
        // Needed although the next line assigns anyway: make_unique would otherwise build the new
        // store while the old one is still alive on the same folder.
        vault.reset();
        vault = std::make_unique<InterruptibleVault>(vaultFolder, std::move(capacity));
        if (!masterKey.isEmpty())
            await(vault->unlock(*VaultKey::fromBytes(masterKey)));
    }

    void openLibrary()
    {
        // As with the vault, the old service goes first so that two never work on the same
        // folders.
        library.reset();
        library = std::make_unique<MediaLibraryService>(support(), documents(), false);
    }

    // What a crash and a new start of the application leave: the folders, read afresh.
    void restart()
    {
        // This clears an armed write failure, but staleAtCheck, generationChecks and errors belong
        // to the fixture and survive. A test that simulated a lock must reset staleAtCheck itself
        // before it recovers.
        openVault();
        openLibrary();
    }

    // Build a new context for each operation: it holds raw pointers to the current store and
    // library, which dangle after openVault, openLibrary or restart. The counters and the error
    // list live in the fixture, so they carry on across contexts.
    PrivateMoveContext context()
    {
        PrivateMoveContext made;
        made.store = vault.get();
        made.library = library.get();
        made.documents = documents();
        made.ordinary = ordinary;
        // Stands in for the check that the vault was not locked meanwhile. With staleAtCheck = 2
        // the first check passes, and the second and all later ones throw, since a lock does not
        // go away by itself. Zero switches the simulation off.
        made.checkGeneration = [this] {
            ++generationChecks;
            if (staleAtCheck > 0 && generationChecks >= staleAtCheck)
                throw VaultError(VaultError::cancelled);
        };
        // There are no covers to remove here, so the purge is only counted.
        made.purgeCovers = [this]() -> QCoro::Task<void> {
            ++purges;
            co_return;
        };
        // Keeps the keys in the order they are reported, duplicates included, so tests can check
        // how often an error was raised as well as which one.
        made.publishError = [this](const QString& key) { errors << key; };
        return made;
    }

    // Creates the subtitle files and the video file on disk and saves the matching library entry.
    // The returned item is a snapshot: a test that changes it must save it again before the
    // library knows.
    MediaLibraryItem addVideo(const QString& name, const QByteArray& content, const QList<Subtitle>& subtitles = {},
                              const QString& extension = QStringLiteral("mp4"))
    {
        const QUuid id = QUuid::createUuid();
        // The file name is derived from the id, so the same path can be computed again after a
        // move back. The fixed time in whole seconds gives the tests a definite value to compare
        // when the item returns.
        MediaLibraryItem item(id, name, MediaLibraryItem::Source::file(MediaLibraryService::relativeFilePath(id, extension)),
                              QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        item.duration = 120;
        item.size = content.size();
        QList<MediaSubtitleReference> references;
        for (const Subtitle& subtitle : subtitles) {
            const QString file = documents() + QLatin1Char('/') + subtitle.relativePath;
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile out(file);
            // A file already there is left alone, which is how two videos come to share one
            // subtitle. The references still get an id of their own each.
            if (!out.exists() && out.open(QIODevice::WriteOnly))
                out.write(subtitle.content);
            references << MediaSubtitleReference(QUuid::createUuid(), subtitle.name, subtitle.relativePath);
        }
        // Without subtitles the optional stays unset rather than holding an empty list.
        if (!subtitles.isEmpty())
            item.subtitles = references;
        const QString file = documents() + QLatin1Char('/') + item.source.value;
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        // Closing flushes the content before the entry is saved, because callers may move the file
        // as soon as this returns.
        out.close();
        library->save(item);
        return item;
    }

    // Looks the id up in the current library and returns a copy, or nothing once the entry has
    // been moved away or deleted.
    std::optional<MediaLibraryItem> entry(const QUuid& id) const
    {
        for (const MediaLibraryItem& candidate : library->entries()) {
            if (candidate.id == id)
                return candidate;
        }
        return std::nullopt;
    }

    std::optional<VaultItem> vaultItem(const QUuid& id) { return await(vault->item(id)); }

    // Reads an item or a subtitle back through the vault's own export, so a match proves that the
    // stored copy can be decrypted. The running number gives each export a new target within the
    // test.
    QByteArray plainContent(const QUuid& id)
    {
        const QString target = path(QStringLiteral("plain-%1").arg(++plainCount));
        await(vault->exportPlain(id, target, VaultCancellation()));
        return readBytes(target);
    }

    // Runs the whole move to its end. Whatever stops it is thrown on to the test.
    void moveIn(const MediaLibraryItem& item)
    {
        runTask(PrivateMoves::copyIntoVault(context(), item, VaultCancellation()));
    }

    void recover() { runTask(PrivateMoves::recoverPendingTransitions(context(), VaultCancellation())); }

    QString documentsPath(const QString& relative) const { return documents() + QLatin1Char('/') + relative; }

    QString vaultFolder;
    QByteArray masterKey;
    std::unique_ptr<InterruptibleVault> vault;
    std::unique_ptr<MediaLibraryService> library;
    // Null unless a test makes a player model, so most tests run the moves without a main player.
    PlayerModel* ordinary = nullptr;
    // Runs on over all moves of a test. To hit a certain check of a later move, either add the
    // current count to staleAtCheck or set this back to zero first.
    int generationChecks = 0;
    int staleAtCheck = 0;
    int purges = 0;
    int plainCount = 0;
    QStringList errors;
};

// The complete move without interruption. The other video exists only to share a subtitle file,
// which must therefore outlive the move while the subtitle used by this video alone must go.
TEST_F(PrivateMovesTest, MovingInTakesTheHistoryStateAndLeavesNoPublicTrace)
{
    const QByteArray content = pattern(3 * 1024 * 1024 + 17, 1);
    const MediaLibraryItem other = addVideo(QStringLiteral("Other"), pattern(1000, 2),
                                            {{QStringLiteral("shared.srt"), QStringLiteral("Subs/shared.srt"), "1\nshared"}});
    MediaLibraryItem item = addVideo(QStringLiteral("Holiday"), content,
                                     {{QStringLiteral("own.srt"), QStringLiteral("Subs/own.srt"), "1\nown"},
                                      {QStringLiteral("shared.srt"), QStringLiteral("Subs/shared.srt"), "1\nshared"}});
    // Deliberately disagrees with the history record below, 5 against 42, so the assertions can
    // tell which one the move takes. The history wins.
    item.resume = PortableResumeState(5, 120, 1.0);
    library->save(item);
    const QString file = documentsPath(item.source.value);
    const QDateTime played = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    {
        // The inner scope closes this store before the player model is made, so the model starts
        // with the record already saved.
        PlaybackLibraryStore playback(supportFile(QStringLiteral("playback.sqlite")));
        MediaRecord record(MediaLibraryService::fileAddress(file), QStringLiteral("Holiday"), *Bookmark::create(file));
        record.position = 42;
        // Two seconds less than the item's 120, to show which duration ends up where.
        record.duration = 118;
        record.playbackRate = 1.5;
        record.lastPlayed = played;
        playback.saveHistory(record);
        LastFileStore(support()).save(*Bookmark::create(file));
    }
    // The model has to exist before moveIn builds its context, which copies this pointer. It lets
    // the test see the entry vanish from the live history too.
    ordinary = &makeModel();
    ASSERT_TRUE(ordinary->library());
    ASSERT_EQ(ordinary->library()->history().size(), 1);
    const QUuid group = library->groups().createGroup(QStringLiteral("Trips"), LibraryGroup::Icon::airplane);
    library->groups().move(item.id, group);

    moveIn(item);

    const std::optional<VaultItem> moved = vaultItem(item.id);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->transition);
    EXPECT_FALSE(moved->pendingSourceID);
    EXPECT_EQ(moved->name, QStringLiteral("Holiday"));
    EXPECT_EQ(moved->position, 42);
    EXPECT_EQ(moved->duration, 120); // the item's own duration comes first
    EXPECT_EQ(moved->rate, 1.5);
    EXPECT_EQ(moved->lastPlayed, played);
    ASSERT_TRUE(moved->publicItem);
    // The public item kept in the vault carries the complete history state, with the record's 118
    // as duration, while the vault item itself keeps 120.
    EXPECT_EQ(moved->publicItem->resume, PortableResumeState(42, 118, 1.5, played));
    ASSERT_EQ(moved->subtitles.size(), 2);
    // The subtitle keeps its library id inside the vault.
    EXPECT_EQ(moved->subtitles[0].id, (*item.subtitles)[0].id);
    EXPECT_EQ(moved->subtitles[1].name, QStringLiteral("shared.srt"));
    EXPECT_EQ(plainContent(item.id), content);
    EXPECT_EQ(plainContent(moved->subtitles[0].id), QByteArray("1\nown"));

    EXPECT_FALSE(entry(item.id));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(documentsPath(QStringLiteral("Subs/own.srt"))));
    EXPECT_TRUE(QFile::exists(documentsPath(QStringLiteral("Subs/shared.srt")))) << "another video uses it";
    EXPECT_TRUE(entry(other.id));
    // The group still exists, but the moved video's membership is gone, so no public record ties
    // the id to it.
    EXPECT_FALSE(library->groups().groupID(item.id));
    EXPECT_TRUE(ordinary->library()->history().isEmpty());
    EXPECT_FALSE(LastFileStore(support()).load());
    EXPECT_EQ(purges, 1);
    // The vault's library state remembers the id as a completed move after the journal entry
    // itself has been cleared.
    const VaultLibraryState state = await(vault->libraryState());
    ASSERT_TRUE(state.completedTransitions);
    EXPECT_TRUE(state.completedTransitions->contains(item.id));
    EXPECT_TRUE(errors.isEmpty());
}

// With no history record, no resume point and no duration, the vault item falls back to position
// 0, duration 0 and rate 1.0, and has no last played time.
TEST_F(PrivateMovesTest, MovingInWithoutAnyResumeStateStartsFromTheBeginning)
{
    MediaLibraryItem item = addVideo(QStringLiteral("Plain"), pattern(500, 3));
    // addVideo always sets 120 seconds, so it is cleared here and saved again.
    item.duration.reset();
    library->save(item);
    moveIn(item);
    const std::optional<VaultItem> moved = vaultItem(item.id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->position, 0);
    EXPECT_EQ(moved->duration, 0);
    EXPECT_EQ(moved->rate, 1.0);
    EXPECT_FALSE(moved->lastPlayed);
}

// Where a move into the vault stops: a catalog write that fails (as if the process died right
// before it) or a lock noticed at one of the generation checks.
struct Interruption {
    // Becomes the suffix of the test name, so it has to be unique within its suite and made of
    // letters and digits only.
    const char* name;
    int failedWrite;  // 1-based catalog write of the move that fails; 0: none
    int staleAtCheck; // 1-based generation check that finds a lock; 0: none
};

class MoveInInterruption : public PrivateMovesTest, public ::testing::WithParamInterface<Interruption> {};

// Each case cuts the move at one point, restarts and recovers. There are just two acceptable ends:
// the video is wholly in the library, or it is wholly in the vault with no public trace.
TEST_P(MoveInInterruption, RecoveryFinishesTheMoveAfterARestart)
{
    const Interruption cut = GetParam();
    const QByteArray content = pattern(2 * 1024 * 1024 + 5, 4);
    const MediaLibraryItem item = addVideo(QStringLiteral("Film"), content,
                                           {{QStringLiteral("a.srt"), QStringLiteral("Media/a.srt"), "1\na"},
                                            {QStringLiteral("b.ass"), QStringLiteral("Media/b.ass"), "[Script Info]"}});
    const QString file = documentsPath(item.source.value);
    // A cut at write 3 sets writesLeft to 2, so two writes succeed and the third throws.
    if (cut.failedWrite > 0)
        vault->writesLeft = cut.failedWrite - 1;
    // Can be used as it is because this is the first move of the test and generationChecks still
    // stands at zero.
    staleAtCheck = cut.staleAtCheck;
    // The type is left open since a failed write surfaces as a system error and a lock as a
    // VaultError.
    EXPECT_ANY_THROW(moveIn(item));

    // Never lost: either the library still has the whole video or the vault holds a copy.
    const std::optional<VaultItem> halfway = vaultItem(item.id);
    // The vault copy is compared byte for byte, but only when the public file is already gone, so
    // at no cut may both be unusable.
    EXPECT_TRUE(QFile::exists(file) || (halfway && plainContent(item.id) == content));

    // The checks made during recovery read this same member and would otherwise cancel it. The
    // write failure needs no such reset because restart builds a new store.
    staleAtCheck = 0;
    restart();
    recover();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char(' ')).toStdString();

    const std::optional<VaultItem> moved = vaultItem(item.id);
    // Taken when the import itself never reached the catalog. In the remaining cases recovery has
    // to complete the move, not roll it back.
    if (!halfway) {
        // Nothing was committed to the vault: the library keeps the video untouched.
        EXPECT_FALSE(moved);
        ASSERT_TRUE(entry(item.id));
        EXPECT_EQ(readBytes(file), content);
        return;
    }
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->transition);
    EXPECT_FALSE(moved->pendingSourceID);
    ASSERT_TRUE(moved->publicItem);
    EXPECT_EQ(moved->publicItem->id, item.id);
    ASSERT_EQ(moved->subtitles.size(), 2) << "each subtitle exactly once";
    // Checks the second subtitle by its position, so the order of the library's list must survive
    // a resumed move as well.
    EXPECT_EQ(plainContent(moved->subtitles[1].id), QByteArray("[Script Info]"));
    EXPECT_EQ(plainContent(item.id), content);
    EXPECT_FALSE(entry(item.id));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(documentsPath(QStringLiteral("Media/a.srt"))));
    EXPECT_FALSE(QFile::exists(documentsPath(QStringLiteral("Media/b.ass"))));
}

// Catalog writes of one move in with two subtitles: import, completion, two subtitles,
// journal, closing.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, MoveInInterruption,
    ::testing::Values(Interruption{"BeforeImportCommit", 1, 0}, Interruption{"BeforeCompletion", 2, 0},
                      Interruption{"BeforeFirstSubtitle", 3, 0}, Interruption{"BeforeSecondSubtitle", 4, 0},
                      Interruption{"BeforeJournal", 5, 0}, Interruption{"BeforeClosingJournal", 6, 0},
                      Interruption{"LockAfterFirstVerification", 0, 1},
                      Interruption{"LockAfterSecondVerification", 0, 2},
                      Interruption{"LockBeforePublicRemoval", 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

class MoveOutInterruption : public PrivateMovesTest, public ::testing::WithParamInterface<Interruption> {};

// Moves a video in without trouble first, then cuts the way back. Once the journal entry is
// written, recovery has to carry the move through to the library. Before that, nothing may have
// changed.
TEST_P(MoveOutInterruption, RecoveryFinishesTheMoveBackAfterARestart)
{
    const Interruption cut = GetParam();
    const QByteArray content = pattern(1024 * 1024 + 3, 5);
    const MediaLibraryItem item = addVideo(QStringLiteral("Clip"), content,
                                           {{QStringLiteral("talk.e-n.srt!"), QStringLiteral("Media/t.srt"), "1\nt"}},
                                           QStringLiteral("mkv"));
    moveIn(item);
    // A snapshot from before the move back, with no journal entry in it yet, which is what a move
    // started by the user would be given.
    const VaultItem stored = *vaultItem(item.id);
    const QUuid subtitleID = stored.subtitles[0].id;

    // Armed only now, so the writes of the completed move in do not count.
    if (cut.failedWrite > 0)
        vault->writesLeft = cut.failedWrite - 1;
    // The move in has already advanced the counter. If it stood at 3, a cut at check 2 gives 5,
    // which is the second check of the move back.
    staleAtCheck = cut.staleAtCheck > 0 ? generationChecks + cut.staleAtCheck : 0;
    EXPECT_ANY_THROW(runTask(PrivateMoves::finishIntoPublic(context(), stored, VaultCancellation())));

    staleAtCheck = 0;
    restart();
    recover();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char(' ')).toStdString();

    // Only the journal entry commits the vault to the move. If writing it fails, recovery finds
    // nothing to do and no plain file may have appeared.
    if (cut.failedWrite == 1) {
        // Not journalled yet: the video simply stays private.
        ASSERT_TRUE(vaultItem(item.id));
        EXPECT_FALSE(vaultItem(item.id)->transition);
        EXPECT_FALSE(entry(item.id));
        EXPECT_FALSE(QFile::exists(documentsPath(item.source.value)));
        return;
    }
    EXPECT_FALSE(vaultItem(item.id));
    const std::optional<MediaLibraryItem> back = entry(item.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source.value, MediaLibraryService::relativeFilePath(item.id, QStringLiteral("mkv")));
    // The original date is restored from the public item kept in the vault, not replaced by the
    // time of the return.
    EXPECT_EQ(back->added, item.added);
    EXPECT_EQ(readBytes(documentsPath(back->source.value)), content);
    ASSERT_TRUE(back->subtitles);
    ASSERT_EQ(back->subtitles->size(), 1);
    // The subtitle does not return to its old path Media/t.srt: its file is named after its id.
    // The extension comes from the display name, where "srt!" is reduced to "srt", while the name
    // itself stays as it was.
    const QString subtitlePath = QStringLiteral("Media/") + PersistedJson::uuidString(subtitleID) + QStringLiteral(".srt");
    EXPECT_EQ((*back->subtitles)[0], MediaSubtitleReference(subtitleID, QStringLiteral("talk.e-n.srt!"), subtitlePath));
    EXPECT_EQ(readBytes(documentsPath(subtitlePath)), QByteArray("1\nt"));
    // No temporary dot file may be left next to the finished ones. QDir::Hidden is needed because
    // entryList skips such files by default.
    for (const QString& name : QDir(documentsPath(QStringLiteral("Media"))).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    const VaultLibraryState state = await(vault->libraryState());
    ASSERT_TRUE(state.completedTransitions);
    EXPECT_TRUE(state.completedTransitions->contains(item.id));
}

// Catalog writes of one move back: preparing, verified, committed, removal.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, MoveOutInterruption,
    ::testing::Values(Interruption{"BeforePreparing", 1, 0}, Interruption{"BeforeVerified", 2, 0},
                      Interruption{"BeforeCommitted", 3, 0}, Interruption{"BeforeRemoval", 4, 0},
                      Interruption{"LockAfterVideoExport", 0, 1}, Interruption{"LockAfterSubtitleExport", 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A move back cut short at each journal phase, then the user deletes whatever the library shows
// before the next unlock: a deletion is never undone, and a video the library never took comes
// back.
struct CutMoveBack {
    const char* name;
    int failedWrite;    // 1-based catalog write of the move back that fails
    bool adoptionFails; // the library refused the video (so it never held it)
    bool libraryHeldIt; // the library shows the video after the restart, and the user deletes it
};

class MoveOutThenDeletion : public PrivateMovesTest, public ::testing::WithParamInterface<CutMoveBack> {};

// The two cases cut around the third write leave the same journal phase behind and differ only in
// whether the library ever held the video. Recovery has to tell them apart, since one calls for
// adopting the video and the other for respecting a deletion.
TEST_P(MoveOutThenDeletion, RecoveryNeverBringsADeletedVideoBack)
{
    const CutMoveBack cut = GetParam();
    const QByteArray content = pattern(300'000, 9);
    const MediaLibraryItem item = addVideo(QStringLiteral("Gone"), content);
    moveIn(item);
    const VaultItem stored = *vaultItem(item.id);
    vault->writesLeft = cut.failedWrite - 1;
    PrivateMoveContext moving = context();
    // The override sits in this one context. recover() builds a new one, so the library accepts
    // the video again the second time.
    if (cut.adoptionFails)
        moving.adoptPublicItem = [](const MediaLibraryItem&) { throw LibraryFailure(QStringLiteral("download_storage_error")); };
    EXPECT_ANY_THROW(runTask(PrivateMoves::finishIntoPublic(moving, stored, VaultCancellation())));

    restart();
    const QString file = documentsPath(item.source.value);
    // Confirms the table before the user's part is played: what follows would prove nothing if the
    // library did not hold the video exactly when the case says so.
    ASSERT_EQ(entry(item.id).has_value(), cut.libraryHeldIt);
    if (cut.libraryHeldIt) {
        // Deletes both the entry and its file, so recovery cannot take a leftover file as a sign
        // that the video is still wanted.
        library->deleteItem(item.id);
        ASSERT_FALSE(QFile::exists(file));
    }
    recover();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char(' ')).toStdString();

    EXPECT_FALSE(vaultItem(item.id)) << "the move is finished either way";
    const VaultLibraryState state = await(vault->libraryState());
    ASSERT_TRUE(state.completedTransitions);
    EXPECT_TRUE(state.completedTransitions->contains(item.id));
    // A video that the library had shown and lost stays deleted. One that it never took must
    // arrive now, because the vault copy is given up in either case.
    if (cut.libraryHeldIt) {
        EXPECT_FALSE(entry(item.id)) << "the deletion stands";
        EXPECT_FALSE(QFile::exists(file)) << "no plain copy written again";
    } else {
        ASSERT_TRUE(entry(item.id));
        EXPECT_EQ(readBytes(file), content);
    }
}

// Catalog writes of one move back: preparing, verified, committed, removal.
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, MoveOutThenDeletion,
    ::testing::Values(CutMoveBack{"Preparing", 2, false, false},
                      CutMoveBack{"VerifiedAdoptionRefused", 3, true, false},
                      CutMoveBack{"VerifiedAfterAdoption", 3, false, true},
                      CutMoveBack{"Committed", 4, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The library refuses the video after both files are in place. Cleaning up must distinguish what
// this attempt wrote from what it found, and the journal has to keep the phase reached so that the
// move can be resumed.
TEST_F(PrivateMovesTest, AFailedAdoptionRemovesOnlyTheFilesThatMoveWrote)
{
    const QByteArray content = pattern(4000, 6);
    const MediaLibraryItem item = addVideo(QStringLiteral("Kept"), content,
                                           {{QStringLiteral("x.srt"), QStringLiteral("Media/x.srt"), "1\nx"}});
    moveIn(item);
    VaultItem stored = *vaultItem(item.id);
    // A correct copy of the video is already in place from an earlier attempt.
    const QString destination = documentsPath(item.source.value);
    {
        // The scope closes the file, and so flushes it, before the move looks at it.
        QFile out(destination);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    PrivateMoveContext refusing = context();
    refusing.adoptPublicItem = [](const MediaLibraryItem&) { throw LibraryFailure(QStringLiteral("download_storage_error")); };
    EXPECT_THROW(runTask(PrivateMoves::finishIntoPublic(refusing, stored, VaultCancellation())), LibraryFailure);

    EXPECT_EQ(readBytes(destination), content) << "a file found in place stays";
    const QString subtitle = documentsPath(QStringLiteral("Media/") + PersistedJson::uuidString(stored.subtitles[0].id)
                                           + QStringLiteral(".srt"));
    EXPECT_FALSE(QFile::exists(subtitle)) << "the subtitle this attempt wrote is removed";
    // Read again because the snapshot above predates the journal entry.
    stored = *vaultItem(item.id);
    ASSERT_TRUE(stored.transition);
    EXPECT_EQ(stored.transition->direction, VaultTransition::Direction::intoPublic);
    // The cleanup does not reset the journal: it still says verified although the subtitle file
    // has just been removed, so a resumed move cannot rely on the files being there.
    EXPECT_EQ(stored.transition->phase, VaultTransition::Phase::destinationVerified);
    EXPECT_FALSE(entry(item.id));
}

// Someone else's file at the destination must neither be overwritten nor taken for the video, and
// the vault copy has to stay.
TEST_F(PrivateMovesTest, MovingBackRefusesADifferentFileAtTheDestination)
{
    const MediaLibraryItem item = addVideo(QStringLiteral("Differs"), pattern(4000, 7));
    moveIn(item);
    const QString destination = documentsPath(item.source.value);
    QFile out(destination);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The same 4000 bytes in length but from another seed, so comparing sizes alone would not
    // notice the difference.
    out.write(pattern(4000, 8));
    out.close();
    EXPECT_EQ(vaultCode([&] { runTask(PrivateMoves::finishIntoPublic(context(), *vaultItem(item.id), VaultCancellation())); }),
              VaultError::invalidFormat);
    EXPECT_EQ(readBytes(destination), pattern(4000, 8));
    EXPECT_TRUE(vaultItem(item.id));
}

// This video never was in the library, so the item to adopt has to be made up from the vault's own
// data. The id gives the file name, the imported name gives the title and the extension, and the
// import time becomes the added date.
TEST_F(PrivateMovesTest, MovingBackAnImportedVideoUsesItsNameAndCleansSubtitleExtensions)
{
    const QString source = path(QStringLiteral("files/Direct Import.MOV"));
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pattern(3000, 9));
    out.close();
    runTask(PrivateMoves::importIntoVault(context(), {source}, std::nullopt, VaultCancellation()));
    // Safe to take the first item since the vault holds nothing else.
    VaultItem imported = await(vault->items()).first();
    struct Case {
        const char* name;
        const char* extension;
    };
    // The part after the last dot loses everything but ASCII letters and digits and keeps its
    // case: "S-r_t1" becomes "Srt1". Where there is no dot, or nothing is left as with "!?" and
    // the accented letters, "srt" is used.
    const Case cases[] = {{"a.S-r_t1", "Srt1"}, {"none", "srt"}, {"b.!?", "srt"}, {"c.\u00e9\u00e8", "srt"}};
    QList<QUuid> ids;
    for (const Case& c : cases) {
        // One scratch file serves all four cases, as each is stored in the vault before the next
        // replaces it.
        const QString file = path(QStringLiteral("files/sub"));
        QFile::remove(file);
        QFile sub(file);
        ASSERT_TRUE(sub.open(QIODevice::WriteOnly));
        // The content is the case's own name, so a mixed-up subtitle would show when the files are
        // read back.
        sub.write(c.name);
        sub.close();
        ids << await(vault->addSubtitle(file, imported.id, std::nullopt, QString::fromUtf8(c.name), VaultCancellation())).id;
    }
    // Fetched again because the first copy was taken before the subtitles were added.
    imported = *vaultItem(imported.id);
    runTask(PrivateMoves::finishIntoPublic(context(), imported, VaultCancellation()));

    const std::optional<MediaLibraryItem> back = entry(imported.id);
    ASSERT_TRUE(back);
    // The video's extension is lowered from "MOV" to "mov", while the title below keeps its
    // spelling.
    EXPECT_EQ(back->source.value, MediaLibraryService::relativeFilePath(imported.id, QStringLiteral("mov")));
    EXPECT_EQ(back->name, QStringLiteral("Direct Import.MOV"));
    EXPECT_EQ(back->added, imported.added);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString expected = QStringLiteral("Media/") + PersistedJson::uuidString(ids[i]) + QLatin1Char('.')
                                 + QString::fromLatin1(cases[i].extension);
        EXPECT_EQ((*back->subtitles)[i].relativePath, expected) << cases[i].name;
        EXPECT_EQ(readBytes(documentsPath(expected)), QByteArray(cases[i].name));
    }
}

TEST_F(PrivateMovesTest, RecoveryReportsItemsItCannotFinishAndGoesOnWithTheOthers)
{
    // Three interrupted moves in: the first two have subtitle paths that leave the documents
    // folder, the third can finish.
    const MediaLibraryItem escaping = addVideo(QStringLiteral("Escaping"), pattern(800, 10));
    const MediaLibraryItem absolute = addVideo(QStringLiteral("Absolute"), pattern(800, 11));
    const MediaLibraryItem fine = addVideo(QStringLiteral("Fine"), pattern(800, 12));
    for (const MediaLibraryItem& item : {escaping, absolute, fine}) {
        // Armed anew for each video, because the previous failure has left the value at 0 and even
        // the import would fail.
        vault->writesLeft = 1; // the import commits, the completion does not
        EXPECT_ANY_THROW(moveIn(item));
    }
    vault->writesLeft = -1;
    for (const auto& [item, path] : {std::pair{escaping, QStringLiteral("Media/../../x.srt")},
                                     std::pair{absolute, QStringLiteral("/etc/passwd")}}) {
        // The paths are spoilt only after the interruption, so the vault already has its copy and
        // a journal entry, and recovery is the one to meet the bad path. Saving under the same id
        // replaces the entry.
        MediaLibraryItem changed = *entry(item.id);
        changed.subtitles = QList<MediaSubtitleReference>{MediaSubtitleReference(QUuid::createUuid(), QStringLiteral("x"), path)};
        library->save(changed);
    }

    restart();
    recover();
    // One report for each stuck video and none for the third, which shows that a failure does not
    // end the loop over the pending items.
    EXPECT_EQ(errors, QStringList(QStringLiteral("private_recovery_pending")) + QStringList(QStringLiteral("private_recovery_pending")));
    for (const MediaLibraryItem& item : {escaping, absolute}) {
        // The pending mark stays, so a later recovery can try again.
        EXPECT_EQ(vaultItem(item.id)->pendingSourceID, item.id);
        EXPECT_TRUE(entry(item.id)) << "the library copy stays";
        EXPECT_TRUE(QFile::exists(documentsPath(item.source.value)));
    }
    EXPECT_FALSE(vaultItem(fine.id)->pendingSourceID);
    EXPECT_FALSE(entry(fine.id));
}

// An interrupted move in whose library video the user deleted before the next unlock: the
// verified vault copy is then the only copy, and recovery must finish the move with it.
class MoveInWithTheLibraryEntryGone : public PrivateMovesTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(MoveInWithTheLibraryEntryGone, RecoveryFinishesItWithTheVaultCopy)
{
    const QByteArray content = pattern(1024 * 1024 + 7, 23);
    const MediaLibraryItem item = addVideo(QStringLiteral("Only copy"), content);
    vault->writesLeft = GetParam().failedWrite - 1;
    EXPECT_ANY_THROW(moveIn(item));
    vault->writesLeft = -1;
    // Removes the public file as well as the entry, so recovery has no source left to compare with
    // or copy from.
    library->deleteItem(item.id);

    restart();
    recover();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char(' ')).toStdString();
    const std::optional<VaultItem> moved = vaultItem(item.id);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->pendingSourceID);
    EXPECT_FALSE(moved->transition);
    EXPECT_EQ(plainContent(item.id), content);
    EXPECT_FALSE(entry(item.id));
    EXPECT_FALSE(QFile::exists(documentsPath(item.source.value)));

    // A second recovery must find the journal closed. Even a failed attempt to write would raise
    // the counter.
    const int writes = vault->writes;
    recover();
    EXPECT_EQ(vault->writes, writes) << "nothing is left to finish";
}

// Catalog writes of a move in without subtitles: import, completion, journal, closing.
INSTANTIATE_TEST_SUITE_P(AfterTheImport, MoveInWithTheLibraryEntryGone,
                         ::testing::Values(Interruption{"BeforeCompletion", 2, 0}, Interruption{"BeforeJournal", 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Leftover subtitle files are less important than closing the move: recovery reports the one it
// cannot remove, yet still clears the journal. Otherwise the same report would come back at each
// unlock.
TEST_F(PrivateMovesTest, ASubtitleFileThatCannotGoDoesNotHoldTheMovedVideoBack)
{
    const MediaLibraryItem item = addVideo(QStringLiteral("Stubborn"), pattern(900, 24),
                                           {{QStringLiteral("s.srt"), QStringLiteral("Media/s.srt"), "1\ns"}});
    staleAtCheck = 2; // a lock after the second verification: journalled, the library untouched
    EXPECT_ANY_THROW(moveIn(item));
    staleAtCheck = 0;
    // The subtitle's name now holds a folder, which no unlink removes.
    const QString subtitle = documentsPath(QStringLiteral("Media/s.srt"));
    ASSERT_TRUE(QFile::remove(subtitle));
    ASSERT_TRUE(QDir().mkpath(subtitle));

    restart();
    recover();
    EXPECT_EQ(errors, QStringList(QStringLiteral("private_recovery_pending")));
    const std::optional<VaultItem> moved = vaultItem(item.id);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->pendingSourceID);
    EXPECT_FALSE(moved->transition) << "the public copy is gone, so the move is finished";
    EXPECT_FALSE(entry(item.id));

    // The list only grows, so it is emptied to see what the second recovery adds.
    errors.clear();
    recover();
    EXPECT_TRUE(errors.isEmpty()) << "nothing is reported again";
}

// The public copy is removed only after the vault copy has been verified again. A journal that
// says it was verified earlier is not enough.
TEST_F(PrivateMovesTest, AVaultCopyThatNoLongerVerifiesKeepsThePublicCopy)
{
    const QByteArray content = pattern(1024 * 1024 + 11, 25);
    const MediaLibraryItem item = addVideo(QStringLiteral("Damaged"), content);
    staleAtCheck = 2; // journalled as verified, then a lock: the library untouched
    EXPECT_ANY_THROW(moveIn(item));
    staleAtCheck = 0;
    // The vault copy is damaged before the move is finished.
    QFile object(vaultFolder + QStringLiteral("/objects/") + PersistedJson::uuidString(item.id));
    ASSERT_TRUE(object.open(QIODevice::ReadWrite));
    ASSERT_TRUE(object.seek(object.size() / 2));
    // An inverted byte always differs from the original, so the damage is certain. peek leaves the
    // position where it was, and the write therefore hits that same byte in the middle of the
    // object.
    const char flipped = char(~object.peek(1).at(0));
    ASSERT_EQ(object.write(&flipped, 1), 1);
    object.close();

    restart();
    recover();
    EXPECT_EQ(errors, QStringList(QStringLiteral("private_recovery_pending")));
    ASSERT_TRUE(entry(item.id)) << "the library keeps the video";
    EXPECT_EQ(readBytes(documentsPath(item.source.value)), content);
    ASSERT_TRUE(vaultItem(item.id)->transition) << "and the move stays journalled";
}

// Clearing a journal entry can mean a finished move in, which records the id as completed. Doing
// the same to an entry that points the other way must not leave such a record.
TEST_F(PrivateMovesTest, AClearedJournalOfAMoveBackIsNoFinishedMoveIn)
{
    // A video imported straight into the vault: it never moved in.
    const QString source = path(QStringLiteral("files/Back.mp4"));
    QDir().mkpath(QFileInfo(source).absolutePath());
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pattern(5000, 26));
    out.close();
    runTask(PrivateMoves::importIntoVault(context(), {source}, std::nullopt, VaultCancellation()));
    const VaultItem item = await(vault->items()).first();

    // A move back that got as far as its journal, then given up.
    vault->writesLeft = 1;
    // The first write puts the journal entry down and the second fails, so the vault is left with
    // an entry directed into the library.
    EXPECT_ANY_THROW(runTask(PrivateMoves::finishIntoPublic(context(), item, VaultCancellation())));
    vault->writesLeft = -1;
    VaultItem journalled = *vaultItem(item.id);
    ASSERT_TRUE(journalled.transition);
    ASSERT_EQ(journalled.transition->direction, VaultTransition::Direction::intoPublic);
    journalled.transition.reset();
    // Goes through the ordinary update call, so the decision whether to record a completion is
    // made inside the store and not by the moves.
    await(vault->update(journalled));

    const VaultLibraryState after = await(vault->libraryState());
    // Either outcome is fine: no set at all, or one without this id.
    EXPECT_FALSE(after.completedTransitions && after.completedTransitions->contains(item.id));
}

// The first subtitle is already stored when the move breaks off. Recovery must neither add it
// twice nor forget the second, which has to arrive with its library id.
TEST_F(PrivateMovesTest, RecoveryAddsOnlyTheSubtitlesTheVaultLacks)
{
    const MediaLibraryItem item = addVideo(QStringLiteral("Two"), pattern(900, 13),
                                           {{QStringLiteral("one.srt"), QStringLiteral("Media/one.srt"), "1"},
                                            {QStringLiteral("two.srt"), QStringLiteral("Media/two.srt"), "2"}});
    vault->writesLeft = 3; // import, completion, first subtitle; the second fails
    EXPECT_ANY_THROW(moveIn(item));
    EXPECT_EQ(vaultItem(item.id)->subtitles.size(), 1);
    restart();
    recover();
    const VaultItem moved = *vaultItem(item.id);
    ASSERT_EQ(moved.subtitles.size(), 2);
    EXPECT_EQ(moved.subtitles[1].id, (*item.subtitles)[1].id);
    EXPECT_FALSE(moved.pendingSourceID);
}

// Recovery may run when there is nothing to do, so it must not touch the catalog just to look.
TEST_F(PrivateMovesTest, RecoveryWithNothingPendingWritesNothing)
{
    const MediaLibraryItem item = addVideo(QStringLiteral("Done"), pattern(700, 14));
    moveIn(item);
    const int before = vault->writes;
    recover();
    EXPECT_EQ(vault->writes, before);
    EXPECT_TRUE(errors.isEmpty());
}

// A lock is not the fault of the item being worked on. Recovery therefore passes the cancellation
// on instead of publishing it as an error, and leaves the remaining items for the next unlock.
TEST_F(PrivateMovesTest, ALockDuringRecoveryStopsItWithoutReportingTheRunningItem)
{
    const MediaLibraryItem first = addVideo(QStringLiteral("First"), pattern(700, 15));
    const MediaLibraryItem second = addVideo(QStringLiteral("Second"), pattern(700, 16));
    for (const MediaLibraryItem& item : {first, second}) {
        vault->writesLeft = 1;
        EXPECT_ANY_THROW(moveIn(item));
    }
    restart();
    // The two moves above have advanced the counter. Starting from zero makes check 2 count from
    // the beginning of the recovery.
    generationChecks = 0;
    staleAtCheck = 2; // the first item's first generation check
    EXPECT_EQ(vaultCode([&] { recover(); }), VaultError::cancelled);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(vaultItem(second.id)->pendingSourceID) << "not visited, still journalled";
    EXPECT_TRUE(entry(second.id));
}

TEST_F(PrivateMovesTest, AMoveInThatFindsTheIdAlreadyInTheVaultLeavesTheLibraryAlone)
{
    const MediaLibraryItem item = addVideo(QStringLiteral("Twice"), pattern(600, 17));
    // Puts a vault item under the library's own id beforehand, without a journal entry. The move
    // cannot know that it is the same video and has to refuse.
    await(vault->importFile(documentsPath(item.source.value), item.name, std::nullopt, item.id, std::nullopt,
                            std::nullopt, VaultCancellation()));
    EXPECT_EQ(vaultCode([&] { moveIn(item); }), VaultError::invalidFormat);
    EXPECT_TRUE(entry(item.id));
    EXPECT_TRUE(QFile::exists(documentsPath(item.source.value)));
}

TEST_F(PrivateMovesTest, RunningOutOfSpaceStopsTheMoveBeforeAnythingPublicChanges)
{
    // Reopens the vault with a store that is told 1000 bytes are free, too few for the 5000 byte
    // video. The library from SetUp stays in use.
    openVault([](const QString&) -> std::optional<qint64> { return 1000; });
    const MediaLibraryItem item = addVideo(QStringLiteral("Big"), pattern(5000, 18));
    try {
        moveIn(item);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        // The caller can catch the general system error, as here, and still recognise the vault's
        // own type, which EXPECT_THROW could not check together with the code.
        EXPECT_NE(dynamic_cast<const VaultOutOfSpaceError*>(&error), nullptr);
    }
    EXPECT_TRUE(entry(item.id));
    EXPECT_TRUE(await(vault->items()).isEmpty());
}

// Three ways to leave the folder: an absolute path, a path that climbs out with "..", and a link
// inside the folder that points outside. The move deletes subtitle files by these paths, so each
// must be refused before the public copy is touched.
TEST_F(PrivateMovesTest, SubtitlePathsThatLeaveTheDocumentsFolderStopTheMoveBeforeThePublicCopyIsTouched)
{
    const QString outside = path(QStringLiteral("outside"));
    QDir().mkpath(outside);
    // Makes a path that looks harmless as text and leaves the folder only once the link is
    // followed.
    QFile::link(outside, documentsPath(QStringLiteral("Link")));
    for (const QString& relative : {QStringLiteral("/etc/passwd"), QStringLiteral("Media/../../x.srt"),
                                    QStringLiteral("Link/x.srt")}) {
        MediaLibraryItem item = addVideo(QStringLiteral("Escape"), pattern(600, 19));
        item.subtitles = QList<MediaSubtitleReference>{MediaSubtitleReference(QUuid::createUuid(), QStringLiteral("x"), relative)};
        library->save(item);
        EXPECT_EQ(vaultCode([&] { moveIn(item); }), VaultError::invalidFormat) << relative.toStdString();
        EXPECT_TRUE(entry(item.id));
    }
}

TEST_F(PrivateMovesTest, DocumentFileResolvesOnlyInsideTheDocumentsFolder)
{
    QDir().mkpath(documentsPath(QStringLiteral("Media")));
    QDir().mkpath(path(QStringLiteral("outside")));
    QFile::link(path(QStringLiteral("outside")), documentsPath(QStringLiteral("Out")));
    QFile::link(documentsPath(QStringLiteral("Media")), documentsPath(QStringLiteral("In")));
    struct Case {
        const char* path;
        bool accepted;
    };
    // A link is judged by its target: "In" stays inside and passes, "Out" does not. The folder of
    // "New/d.srt" need not exist yet. "Media/../a.srt" would end up inside the folder and is
    // refused all the same, because any ".." is, as are a leading slash and an empty path.
    const Case cases[] = {{"Media/a.srt", true},   {"Media//b.srt", true}, {"In/c.srt", true},
                          {"New/d.srt", true},     {"/Media/a.srt", false}, {"Media/../a.srt", false},
                          {"..", false},           {"Out/x.srt", false},    {"", false}};
    for (const Case& c : cases) {
        const QString relative = QString::fromLatin1(c.path);
        if (c.accepted) {
            // The accepted path comes back as it was written, with the double slash or the link
            // name still in it, not in resolved form.
            EXPECT_EQ(PrivateMoves::documentFile(documents(), relative), documentsPath(relative)) << c.path;
        } else {
            EXPECT_EQ(vaultCode([&] { PrivateMoves::documentFile(documents(), relative); }), VaultError::invalidFormat)
                << c.path;
        }
    }
}

// The first call is accepted and the following ones change one condition each, so a wrong answer
// points to the rule behind it. A single unsuitable id refuses the whole selection.
TEST_F(PrivateMovesTest, OnlyMovableItemsMayMove)
{
    const MediaLibraryItem a = addVideo(QStringLiteral("A"), pattern(300, 20));
    const MediaLibraryItem b = addVideo(QStringLiteral("B"), pattern(300, 21));
    MediaLibraryItem network(QUuid::createUuid(), QStringLiteral("Net"),
                             MediaLibraryItem::Source::network(QStringLiteral("https://example.invalid/v.mp4")),
                             QDateTime::currentDateTimeUtc());
    library->save(network);
    MediaLibraryItem missing = addVideo(QStringLiteral("Missing"), pattern(300, 22));
    // The entry stays in the library while its file is gone.
    QFile::remove(documentsPath(missing.source.value));
    // Set before the context is made, which copies the pointer. The context therefore also sees
    // what this player opens further down.
    ordinary = &makeModel();
    const PrivateMoveContext movable = context();
    const auto allowed = [](const QSet<QUuid>&) { return true; };
    const auto refused = [](const QSet<QUuid>&) { return false; };
    using PrivateMoves::canMoveIntoPrivate;

    EXPECT_TRUE(canMoveIntoPrivate(movable, false, {}, allowed, {a.id, b.id}));
    EXPECT_FALSE(canMoveIntoPrivate(movable, true, {}, allowed, {a.id}));
    EXPECT_FALSE(canMoveIntoPrivate(movable, false, {}, allowed, {}));
    // Here the id in the set is one of the two selected, which is enough to refuse both.
    EXPECT_FALSE(canMoveIntoPrivate(movable, false, {b.id}, allowed, {a.id, b.id}));
    EXPECT_FALSE(canMoveIntoPrivate(movable, false, {}, refused, {a.id}));
    EXPECT_FALSE(canMoveIntoPrivate(movable, false, {}, allowed, {a.id, network.id}));
    EXPECT_FALSE(canMoveIntoPrivate(movable, false, {}, allowed, {a.id, missing.id}));
    EXPECT_FALSE(canMoveIntoPrivate(movable, false, {}, allowed, {a.id, QUuid::createUuid()}));

    // The main player is on the video.
    const QUrl file = QUrl::fromLocalFile(documentsPath(b.source.value));
    ordinary->library()->openManaged(ordinary->makeManagedRecord(file, b));
    // Makes sure the player really is on the video, or the refusal below would show nothing.
    ASSERT_TRUE(ordinary->library()->currentID());
    EXPECT_FALSE(canMoveIntoPrivate(movable, false, {}, allowed, {b.id}));
    EXPECT_TRUE(canMoveIntoPrivate(movable, false, {}, allowed, {a.id}));
}

// The import works through the files in order and does not undo: the first stays in the vault, the
// text file raises the error, and the third is not reached. An extension in capitals counts as a
// video.
TEST_F(PrivateMovesTest, ImportStopsAtTheFirstFileItCannotTakeAndFilesIntoTheGroup)
{
    QDir().mkpath(path(QStringLiteral("files")));
    const QStringList names{QStringLiteral("one.MP4"), QStringLiteral("notes.txt"), QStringLiteral("three.mkv")};
    QStringList files;
    for (qsizetype i = 0; i < names.size(); ++i) {
        files << path(QStringLiteral("files/") + names[i]);
        QFile out(files.last());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Seeds 30, 31 and 32 give the equally long files different contents.
        out.write(pattern(700, int(30 + i)));
    }
    VaultLibraryState state = await(vault->libraryState());
    const LibraryGroup group(QUuid::createUuid(), QStringLiteral("Mine"), LibraryGroup::Icon::star);
    state.groups << group;
    // The group has to be known to the vault before the import, which files items only into a
    // group it finds.
    await(vault->updateLibraryState(state));

    EXPECT_EQ(vaultCode([&] { runTask(PrivateMoves::importIntoVault(context(), files, group.id, VaultCancellation())); }),
              VaultError::invalidFormat);
    const QList<VaultItem> items = await(vault->items());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].name, QStringLiteral("one.MP4"));
    EXPECT_EQ(plainContent(items[0].id), pattern(700, 30));
    EXPECT_EQ(await(vault->libraryState()).assignments.value(items[0].id), group.id);
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(readBytes(files[i]), pattern(700, int(30 + i))) << "sources stay";

    // A group removed meanwhile: the item stays ungrouped and the import goes on.
    runTask(PrivateMoves::importIntoVault(context(), {files[2]}, QUuid::createUuid(), VaultCancellation()));
    const QList<VaultItem> after = await(vault->items());
    ASSERT_EQ(after.size(), 2);
    // The newly imported item comes second in the list, after the one from the first import.
    EXPECT_FALSE(await(vault->libraryState()).assignments.contains(after[1].id));
}

// The export must leave an existing file alone until the new copy has been verified, and must work
// the same when there is nothing to replace.
TEST_F(PrivateMovesTest, ExportReplacesTheDestinationOnlyWithAVerifiedCopy)
{
    const QByteArray content = pattern(1024 * 1024 + 99, 40);
    const MediaLibraryItem item = addVideo(QStringLiteral("Exported"), content);
    moveIn(item);
    const QString folder = path(QStringLiteral("exports"));
    QDir().mkpath(folder);
    const QString destination = folder + QStringLiteral("/Exported.mp4");
    QFile out(destination);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("old");
    out.close();

    staleAtCheck = generationChecks + 1; // a lock arrives while it verifies
    EXPECT_EQ(vaultCode([&] { runTask(PrivateMoves::exportVerifiedCopy(context(), item.id, destination, VaultCancellation())); }),
              VaultError::cancelled);
    EXPECT_EQ(readBytes(destination), QByteArray("old"));
    // Lists hidden files too, so a temporary copy left behind by the cancelled export would be
    // found.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList(QStringLiteral("Exported.mp4")));

    staleAtCheck = 0;
    runTask(PrivateMoves::exportVerifiedCopy(context(), item.id, destination, VaultCancellation()));
    EXPECT_EQ(readBytes(destination), content);
    const QString fresh = folder + QStringLiteral("/New.mp4");
    runTask(PrivateMoves::exportVerifiedCopy(context(), item.id, fresh, VaultCancellation()));
    EXPECT_EQ(readBytes(fresh), content);
    // entryList sorts by name, so the order is fixed. The list also shows that neither successful
    // export left anything beside its result.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Exported.mp4"), QStringLiteral("New.mp4")}));
}

// The vault item's own extension comes first. Only if its name has none is one borrowed from the
// file of the public item, and without either the name is left bare.
TEST_F(PrivateMovesTest, TheSuggestedExportNameKeepsOrBorrowsAnExtension)
{
    VaultItem item(QStringLiteral("Holiday"));
    EXPECT_EQ(PrivateMoves::suggestedExportName(item), QStringLiteral("Holiday")) << "nothing to borrow";
    item.publicItem = MediaLibraryItem(item.id, QStringLiteral("Holiday"), MediaLibraryItem::Source::file(QStringLiteral("Media/X.mkv")),
                                       QDateTime::currentDateTimeUtc());
    EXPECT_EQ(PrivateMoves::suggestedExportName(item), QStringLiteral("Holiday.mkv"));
    // The public item still ends in "mkv", so this shows that a name with an extension neither
    // changes it nor gets a second one.
    item.name = QStringLiteral("Holiday.mp4");
    EXPECT_EQ(PrivateMoves::suggestedExportName(item), QStringLiteral("Holiday.mp4"));
}

} // namespace
} // namespace quorvel::test
