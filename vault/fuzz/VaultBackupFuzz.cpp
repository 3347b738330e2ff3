// The restore on any backup ("SRKBAK01"), opened by its recovery code: it refuses with the
// vault's errors, leaving no object and no staged file behind, and what it accepts it adds
// whole (every restored item verifies).
//
// Input: a first byte 0 takes the rest as the whole backup file. Any other first byte is
// followed by two bytes of length (big-endian), a manifest JSON of that length and the object
// bytes: the target fills in the digests of the objects the manifest lists, seals the
// manifest under the credentials of fuzz::credentials(), and builds the file, so inputs reach
// past the manifest's authentication. Seeds: vault_fuzz_seeds.
#include "data/JsonDecodingError.h"
#include "platform/PersistedJson.h"
#include "vault/VaultError.h"
#include "vault/VaultFile.h"
#include "vault/VaultStore.h"
#include "vault/fuzz/FuzzSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace quorvel;

namespace {

const QByteArray magic = QByteArrayLiteral("SRKBAK01");

// An empty vault under its own key, the one the restores go into.
struct Target {
    QString root = fuzz::scratchFolder() + QStringLiteral("/vault");
    VaultKey key = *VaultKey::fromBytes(QByteArray(32, 'T'));
    QByteArray credentials = fuzz::credentials().encoded();
    std::unique_ptr<VaultStore> store;

    Target()
    {
        QDir().mkpath(root);
        empty();
        store = std::make_unique<VaultStore>(root, [](const QString&) { return std::optional<qint64>(); });
        store->unlock(key).waitForFinished();
    }
    void empty()
    {
        fuzz::writeInput(QStringLiteral("vault/catalog"),
                         VaultCrypto::seal(VaultStore::encodeCatalog({}, VaultLibraryState()), key,
                                           VaultStore::catalogLabel()));
    }
};

// Never destroyed. Destroying the store at exit ends its thread, and OpenSSL frees that thread's
// random generators only as the thread finally goes, which can be after the exit's leak check
// has started (seen as a 6.7 KB "leak" from CRYPTO_zalloc on a busy machine).
Target& target()
{
    static Target* instance = new Target;
    return *instance;
}

QByteArray withDigests(const QByteArray& manifest, const QByteArray& objects)
{
    QJsonDocument document = QJsonDocument::fromJson(manifest);
    if (!document.isObject() || !document.object().value(QStringLiteral("objects")).isArray()) {
        return manifest;
    }
    QJsonObject root = document.object();
    QJsonArray list = root.value(QStringLiteral("objects")).toArray();
    qint64 offset = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QJsonObject object = list[i].toObject();
        const qint64 size = object.value(QStringLiteral("size")).toInteger(-1);
        if (size < 0 || size > objects.size() - offset) {
            break;
        }
        object.insert(QStringLiteral("digest"), PersistedJson::encodeData(QCryptographicHash::hash(
                                                    objects.mid(offset, size), QCryptographicHash::Sha256)));
        list[i] = object;
        offset += size;
    }
    root.insert(QStringLiteral("objects"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray built(const QByteArray& input)
{
    if (input.size() < 2) {
        return {};
    }
    const qsizetype length = std::min<qsizetype>(qsizetype(quint8(input[0])) << 8 | quint8(input[1]), input.size() - 2);
    const QByteArray objects = input.mid(2 + length);
    const QByteArray credentials = target().credentials;
    const QByteArray sealed =
        VaultCrypto::seal(withDigests(input.mid(2, length), objects), fuzz::masterKey(), magic + credentials);
    return magic + VaultFile::bigEndian64(quint64(credentials.size())) + credentials
        + VaultFile::bigEndian64(quint64(sealed.size())) + sealed + objects;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QString file = fuzz::writeInput(QStringLiteral("backup"), data[0] == 0 ? rest : built(rest));
    Target& t = target();
    try {
        t.store->restore(file, fuzz::recoveryCode(), true, VaultCancellation()).waitForFinished();
    } catch (const VaultError&) {
    } catch (const JsonDecodingError&) {
    } catch (const CipherAuthenticationError&) {
    }
    const QList<VaultItem> items = t.store->items().result();
    if (!entries(t.root + QStringLiteral("/staging")).isEmpty()) {
        std::abort(); // a restore always removes its staging folder
    }
    if (items.isEmpty()) {
        if (!entries(t.root + QStringLiteral("/objects")).isEmpty()) {
            std::abort(); // a refused restore adds nothing
        }
        return 0;
    }
    for (const VaultItem& item : items) {
        try {
            t.store->verify(item.id, VaultCancellation()).waitForFinished();
        } catch (...) {
            std::abort(); // a restored item that does not read back
        }
    }
    // Back to the empty vault: the unlock's sweep removes the restored objects.
    t.empty();
    t.store->unlock(t.key).waitForFinished();
    return 0;
}
