#include "engine/ProbeMediaDuration.h"

#include "engine/MPVMediaProbe.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace quorvel {

QCoro::Task<std::optional<double>> probeMediaDuration(QUrl url, CancellationToken cancellation)
{
    auto probe = std::make_shared<MPVMediaProbe>();
    std::optional<double> duration;
    {
        const auto registration = cancellation.onCancel([probe]() { probe->cancel(); });
        duration = co_await QtConcurrent::run([probe, url]() { return probe->durationAtURL(url); });
    }
    if (!duration) {
        throw MediaProbeError();
    }
    cancellation.throwIfCancelled();
    co_return *duration > 0 ? duration : std::nullopt;
}

} // namespace quorvel
