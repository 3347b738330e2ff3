#include "engine/ProbeMediaDuration.h"

#include "engine/MPVLocale.h"
#include "engine/MPVMediaProbe.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace quorvel {

QCoro::Task<std::optional<double>> probeMediaDuration(QUrl url, CancellationToken cancellation)
{
    // setlocale is not thread-safe: settle it here on the GUI thread, not in the pool.
    ensureMPVNumericLocale();
    auto probe = std::make_shared<MPVMediaProbe>();
    // Keep these at function scope: with g++ 12 a block-scoped local held across the co_await
    // was released twice (caught by AddressSanitizer).
    std::unique_ptr<CancellationToken::Callback> registration =
        cancellation.onCancel([probe]() { probe->cancel(); });
    QFuture<std::optional<double>> running = QtConcurrent::run([probe, url]() { return probe->durationAtURL(url); });
    const std::optional<double> duration = co_await running;
    registration.reset();
    if (!duration) {
        throw MediaProbeError();
    }
    cancellation.throwIfCancelled();
    co_return *duration > 0 ? duration : std::nullopt;
}

} // namespace quorvel
