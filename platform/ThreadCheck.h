#pragma once
// Entry checks of the classes confined to one thread. They stay in every build type (unlike
// Q_ASSERT): a call from another thread would race on state that has no lock, so the program
// stops at the call with a message naming the caller.

#include <QCoreApplication>
#include <QThread>

namespace quorvel {

[[noreturn]] void failThreadCheck(const char* where);

// The GUI (main) thread; without an application object there is nothing to compare with.
inline void requireMainThread(const char* where)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        failThreadCheck(where);
    }
}

// The thread that an object lives on.
inline void requireObjectThread(const QObject* owner, const char* where)
{
    if (QThread::currentThread() != owner->thread()) {
        failThreadCheck(where);
    }
}

} // namespace quorvel
