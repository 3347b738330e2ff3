#pragma once
// The frame both download-chain benchmarks share: waiting for the timed job and running the
// body under an event loop.
#include "downloads/Pause.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <type_traits>

namespace quorvel::bench {

// Polls the coordinator's published jobs until the job `id` is no longer active; false, with
// its state and error code on standard error, when it ended other than completed.
template <typename Coordinator>
QCoro::Task<bool> waitForCompletion(Coordinator& coordinator, QUuid id)
{
    using Job = std::decay_t<decltype(coordinator.jobs().first())>;
    for (;;) {
        const auto job = std::find_if(coordinator.jobs().begin(), coordinator.jobs().end(),
                                      [&](const Job& j) { return j.id == id; });
        if (job != coordinator.jobs().end() && !job->isActive()) {
            if (job->state != Job::State::completed) {
                std::fprintf(stderr, "the job ended %s (%s)\n", qPrintable(Job::rawValue(job->state)),
                             qPrintable(job->errorCode.value_or(QString())));
                co_return false;
            }
            co_return true;
        }
        auto pause = pauseFor(std::chrono::milliseconds(5));
        co_await std::move(pause);
    }
}

// Runs `run` on the program's arguments under an event loop and answers its status; with
// another number of arguments than `count`, prints the usage line and answers 2.
inline int runChainBenchmark(int argc, char** argv, int count, const char* usage,
                             const std::function<QCoro::Task<int>(QStringList)>& run)
{
    QCoreApplication app(argc, argv);
    if (argc != count + 1) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
        return 2;
    }
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    int status = 1;
    const auto body = [&]() -> QCoro::Task<void> {
        auto inner = run(arguments);
        status = co_await std::move(inner);
        QCoreApplication::quit();
    };
    auto task = body();
    app.exec();
    return status;
}

} // namespace quorvel::bench
