// Writes the seed corpus of the vault's fuzz targets, made by the vault's own writers under
// the keys of FuzzSupport.h: usage: vault_fuzz_seeds CORPUS_FOLDER (vault/fuzz/corpus).
#include "platform/PersistedJson.h"
#include "vault/VaultFile.h"
#include "vault/VaultStore.h"
#include "vault/fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <cstdio>

using namespace quorvel;

namespace {

// Set once by main before the first seed is written; seed() builds its paths from it.
QString corpus;

// Writes one input to a folder named after its target, for example fuzz_vault_file/small. An
// existing seed is replaced, so the program can be run again over the same corpus. A failed open
// or a short write throws, and main ends with 1.
void seed(const QString& target, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(corpus + u'/' + target);
    QFile file(corpus + u'/' + target + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write a seed");
    }
}

// A later call with the same name overwrites the file, so the content must have been used by then.
QString plainFile(const QString& name, const QByteArray& bytes)
{
    return fuzz::writeInput(name, bytes);
}

// Encrypts the bytes with the vault's own writer and returns the finished file. Key and identifier
// are fixed, because a reader needs both to open it.
QByteArray vaultFile(const QByteArray& plain)
{
    const QString destination = fuzz::scratchFolder() + QStringLiteral("/encrypted");
    // Each call uses the same destination, so the file of the previous call is cleared away first.
    QFile::remove(destination);
    VaultFile::encrypt(plainFile(QStringLiteral("plain"), plain), destination, fuzz::masterKey(),
                       QUuid(QStringLiteral("{6f1c2a9e-0d4b-4c7a-9a51-2b3c4d5e6f70}")), [] { return false; });
    QFile file(destination);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Items and an organisation that use every field the catalog keeps.
VaultStore::Catalog fullCatalog()
{
    // The 123 milliseconds make the seed carry a fraction of a second. The time is fixed, but the
    // identifiers are random, so the catalog seeds differ from run to run.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    VaultItem first(QStringLiteral("Holiday.mp4"));
    first.added = when;
    first.position = 12.5;
    first.duration = 300.25;
    first.rate = 1.5;
    first.lastPlayed = when;
    first.subtitles = {VaultAttachment(QUuid::createUuid(), QStringLiteral("en.srt")),
                       VaultAttachment(QUuid::createUuid(), QStringLiteral("fr.ass"))};
    first.revisions = MediaRevisions(3, 2, 1);
    first.size = 4096;
    // 32 bytes is the length of a SHA-256 digest, which suits the algorithm named beside it.
    first.contentFingerprint = MediaContentFingerprint(QStringLiteral("sha256"), QByteArray(32, 'd'));
    first.inheritedKey = QByteArray(32, 'k');
    VaultItem second(QStringLiteral("Concert"));
    second.added = when;
    second.pendingSourceID = QUuid::createUuid();
    second.transition = VaultTransition(VaultTransition::Direction::intoPublic, VaultTransition::Phase::publicCommitted,
                                        QStringLiteral("Media/concert.mkv"), QStringLiteral("history"),
                                        PortableResumeState(5, 60, 1, when));
    // Shares its id with the vault item and its path with the transition above, so the three
    // describe the same video.
    second.publicItem = MediaLibraryItem(second.id, QStringLiteral("Concert"),
                                         MediaLibraryItem::Source::file(QStringLiteral("Media/concert.mkv")), when);

    VaultStore::Catalog catalog;
    catalog.items = {first, second};
    LibraryGroup group(QUuid::createUuid(), QStringLiteral("Trips"), LibraryGroup::Icon::airplane);
    group.revisions = MediaRevisions(0, 1, 0);
    catalog.library.groups = {group};
    // Both ids exist in this catalog, whereas the tombstones below get fresh ones that match no
    // item or group in it.
    catalog.library.assignments.insert(first.id, group.id);
    catalog.library.layout = VaultLibraryState::Layout::list;
    catalog.library.tombstones.insert(QUuid::createUuid(), MediaRevisions(2, 0, 0));
    catalog.library.groupTombstones = QMap<QUuid, MediaRevisions>{{QUuid::createUuid(), MediaRevisions(0, 2, 0)}};
    catalog.library.completedTransitions =
        QMap<QUuid, PortableTransition>{{QUuid::createUuid(), PortableTransition(QStringLiteral("intoPrivate"), QStringLiteral("completed"))}};
    catalog.library.revisions = MediaRevisions(0, 4, 0);
    return catalog;
}

// A vault under fuzz::masterKey() with two videos, a subtitle and a group, backed up.
QByteArray backupFile(bool withItems)
{
    // Lays out a vault by hand, credentials and an empty sealed catalog, and opens it directly
    // with the master key, so no password is needed. The two variants have separate folders and do
    // not mix.
    const QString root = fuzz::scratchFolder() + (withItems ? QStringLiteral("/full") : QStringLiteral("/empty"));
    QDir().mkpath(root);
    // writeInput takes names relative to the scratch folder, so "full/credentials" lands inside
    // root. It does not create folders, which is why mkpath comes first.
    fuzz::writeInput(QFileInfo(root).fileName() + QStringLiteral("/credentials"), fuzz::credentials().encoded());
    fuzz::writeInput(QFileInfo(root).fileName() + QStringLiteral("/catalog"),
                     VaultCrypto::seal(VaultStore::encodeCatalog({}, VaultLibraryState()), fuzz::masterKey(),
                                       VaultStore::catalogLabel()));
    VaultStore store(root, nullptr);
    store.unlock(fuzz::masterKey()).waitForFinished();
    if (withItems) {
        const VaultItem video = store.importFile(plainFile(QStringLiteral("a.mp4"), "first video"), QStringLiteral("a.mp4"),
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, VaultCancellation())
                                    .result();
        store.addSubtitle(plainFile(QStringLiteral("a.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhi\n"), video.id,
                          std::nullopt, std::nullopt, VaultCancellation())
            .waitForFinished();
        // The second video has no content, so the backup also contains an object for an empty
        // file.
        store.importFile(plainFile(QStringLiteral("b.mp4"), QByteArray()), QStringLiteral("b.mp4"), std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, VaultCancellation())
            .waitForFinished();
        VaultLibraryState state = store.libraryState().result();
        state.groups.append(LibraryGroup(QUuid::createUuid(), QStringLiteral("Trips"), LibraryGroup::Icon::airplane));
        // groups[0] is the group just appended, as this vault began with a fresh library state.
        state.assignments.insert(video.id, state.groups[0].id);
        state.layout = VaultLibraryState::Layout::list;
        store.updateLibraryState(state).waitForFinished();
    }
    const QString destination = root + QStringLiteral(".backup");
    QFile::remove(destination);
    // Waiting here matters: the file is read right after, and has to be complete by then.
    store.backup(destination, VaultCancellation()).waitForFinished();
    QFile file(destination);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The input form that lets the target seal the manifest: 1, its length, its JSON, the objects.
QByteArray builtForm(const QByteArray& backup)
{
    // The backup holds 8 bytes of magic, an 8-byte length c, the credentials, an 8-byte length m,
    // the sealed manifest and then the objects. With c = 100 and m = 500, the second length is at
    // 116, the manifest at 124 and the objects start at 624.
    const qsizetype c = qsizetype(qFromBigEndian<quint64>(backup.constData() + 8));
    const QByteArray credentials = backup.mid(16, c);
    const qsizetype m = qsizetype(qFromBigEndian<quint64>(backup.constData() + 16 + c));
    // The seal is bound to the magic followed by the credentials. The fuzz target seals with the
    // same combination, so the two have to stay in step.
    const QByteArray manifest =
        VaultCrypto::open(backup.mid(24 + c, m), fuzz::masterKey(), QByteArrayLiteral("SRKBAK01") + credentials);
    // The length takes two bytes, high one first: 700 becomes 2 and 188. The manifest must
    // therefore stay within 65,535 bytes. Magic and credentials are left out because the target
    // adds its own.
    return QByteArray(1, '\1') + char(manifest.size() >> 8) + char(manifest.size() & 0xFF) + manifest
        + backup.mid(24 + c + m);
}

} // namespace

// Returns 2 for wrong usage and 1 if a seed could not be made; seeds written before the failure
// stay in place.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    corpus = QString::fromLocal8Bit(argv[1]);
    try {
        seed(QStringLiteral("fuzz_vault_file"), QStringLiteral("empty"), vaultFile({}));
        seed(QStringLiteral("fuzz_vault_file"), QStringLiteral("small"), vaultFile("hello vault"));
        QByteArray text;
        // The lines are 7, 8 or 9 bytes long depending on the digits, 2,590 bytes in all.
        for (int i = 0; i < 300; ++i) {
            text += "line " + QByteArray::number(i) + '\n';
        }
        seed(QStringLiteral("fuzz_vault_file"), QStringLiteral("text"), vaultFile(text));

        const VaultStore::Catalog full = fullCatalog();
        seed(QStringLiteral("fuzz_vault_catalog"), QStringLiteral("empty"), VaultStore::encodeCatalog({}, VaultLibraryState()));
        seed(QStringLiteral("fuzz_vault_catalog"), QStringLiteral("full"), VaultStore::encodeCatalog(full.items, full.library));
        // The legacy form is a bare array of items without any library state. The space and line
        // break in front of it make the reader meet leading white space.
        QJsonArray legacy;
        for (const VaultItem& item : full.items) {
            legacy.append(item.toJson());
        }
        seed(QStringLiteral("fuzz_vault_catalog"), QStringLiteral("legacy"),
             " \n" + QJsonDocument(legacy).toJson(QJsonDocument::Compact));

        seed(QStringLiteral("fuzz_vault_credentials"), QStringLiteral("record"), fuzz::credentials().encoded());

        // One backup serves both seeds below: behind a 0 byte it is taken as it stands, while
        // builtForm starts with 1 and has the target seal the manifest itself.
        const QByteArray backup = backupFile(true);
        seed(QStringLiteral("fuzz_vault_backup"), QStringLiteral("whole"), QByteArray(1, '\0') + backup);
        seed(QStringLiteral("fuzz_vault_backup"), QStringLiteral("built"), builtForm(backup));
        seed(QStringLiteral("fuzz_vault_backup"), QStringLiteral("built-empty"), builtForm(backupFile(false)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
