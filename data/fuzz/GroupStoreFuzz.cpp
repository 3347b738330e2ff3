// The group store reading any "library-groups.json": it never crashes, and a store that loaded
// writes a change that the next load reads back.
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

namespace {

QString folder()
{
    // On a memory file system when there is one: every write of the store is synced.
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/quorvel-fuzz-XXXXXX")
                                                       : QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = folder() + QStringLiteral("/library-groups.json");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    LibraryGroupStore store(path);
    if (!store.isAvailable()) {
        return 0;
    }
    for (const LibraryGroup& group : store.groups()) {
        store.groupID(group.id);
    }
    store.organizationRevisions();
    store.groupTombstones();
    QUuid created;
    try {
        created = store.createGroup(QStringLiteral("Fuzzed group"), LibraryGroup::Icon::star);
    } catch (const LibraryFailure&) {
        return 0; // a name taken or a full store
    }
    const LibraryGroupStore reread(path);
    if (!reread.isAvailable() || reread.groups() != store.groups() || reread.assignments() != store.assignments()
        || reread.groups().isEmpty() || reread.groups().last().id != created) {
        std::abort();
    }
    return 0;
}
