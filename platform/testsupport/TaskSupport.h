#pragma once
// Running a QCoro task to its end from a test body, with a deadline.

#include "platform/testsupport/TestSupport.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace quorvel::test {

namespace detail {

template <typename T>
struct TaskOutcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> captureTask(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace detail

// Runs the event loop until `task` has ended and answers its result (std::monostate for a
// void task); nothing when `timeoutMs` passed first. An exception of the task is rethrown.
template <typename T>
auto runTask(QCoro::Task<T>&& task, int timeoutMs = hangGuardMs)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::captureTask<T>(std::move(task), outcome);
    waitUntil([&] { return outcome->done; }, timeoutMs);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return outcome->value;
}

} // namespace quorvel::test
