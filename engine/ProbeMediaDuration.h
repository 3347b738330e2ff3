#pragma once

#include "platform/Cancellation.h"

#include <QUrl>
#include <QCoro/QCoroTask>

#include <optional>

namespace quorvel {

// Probes a local media file off the GUI thread. Answers its duration when greater than 0, else
// nothing; throws MediaProbeError when the probe fails, and CancelledError when `cancellation`
// fired after the probe had already succeeded. Cancelling stops a waiting probe within ~50 ms.
QCoro::Task<std::optional<double>> probeMediaDuration(QUrl url, CancellationToken cancellation = {});

} // namespace quorvel
