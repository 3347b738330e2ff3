// The multistatus listing on any body a server may send: it refuses with WebDAVError only, and
// every entry it keeps is a direct child of the listed folder on its origin, with a safe path,
// a name and an address of its own.
#include "webdav/WebDAVConnection.h"
#include "webdav/WebDAVError.h"
#include "webdav/WebDAVListing.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QUrl folder(QStringLiteral("https://dav.example.org/dav/films/"));
    QList<WebDAVEntry> entries;
    try {
        entries = WebDAVListing::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), folder);
    } catch (const WebDAVError&) {
        return 0;
    }
    QSet<QUrl> seen;
    for (const WebDAVEntry& entry : entries) {
        const QString path = webDAVDecodedPath(entry.url);
        if (!isSameOrigin(entry.url, folder) || !isSafeWebDAVPath(entry.url) || entry.name.isEmpty()
            || path != QStringLiteral("/dav/films/") + entry.name || seen.contains(entry.url)) {
            std::abort();
        }
        seen.insert(entry.url);
    }
    return 0;
}
