// The loopback server's request head parser, and the store's look-up of the path it yields.
// "%S" in the input stands for the store's session path, which the fuzzer cannot guess.
#include "engine/pip/ProbeLoopbackServer.h"
#include "engine/pip/ProbeSegmentStore.h"

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ProbeSegmentStore* store = [] {
        auto* made = new ProbeSegmentStore([] { return 0.0; });
        made->setInitialization(QByteArray("init"));
        made->appendSegment(QByteArray("segment"), 0, 1);
        return made;
    }();
    QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    head.replace("%S", store->sessionPath().toLatin1());
    const std::optional<ProbeLoopbackServer::Request> request = ProbeLoopbackServer::parseRequestHead(head);
    if (!request) {
        return 0;
    }
    if (request->path.contains(QLatin1Char(' ')) || request->path.contains(QStringLiteral("\r\n"))) {
        std::abort();
    }
    QString contentType;
    store->bodyForPath(request->path, contentType);
    return 0;
}
