/*
 * Opens shared libraries by soname at run time and looks up functions in them. A fixed table has
 * one slot per library, and openLazyLibrary() fills a slot once; the error, symbol and background
 * calls go through it, so threads that need a library at the same time wait for a single dlopen.
 * No handle is closed here, so the addresses handed out stay usable.
 */
#include "engine/LazyLibraries.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
#include <mpv/client.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>

namespace quorvel {

namespace {

#define QUORVEL_SONAME(base, major) base ".so." AV_STRINGIFY(major)
// libmpv's soname follows its client API's major version.
static_assert(MPV_CLIENT_API_VERSION >> 16 == 2, "libmpv.so.2 has client API 2");

struct Slot {
    explicit Slot(const char* name)
        : file(name)
    {
    }
    const char* file;
    std::once_flag once;
    std::atomic<void*> handle{nullptr};
    QString error;
};

std::array<Slot, 5>& libraries()
{
    // The sonames of the versions we are built against, so the library opened is the one whose
    // headers we compiled with. Never destroyed: a worker may still be opening one at exit.
    static auto* table = new std::array<Slot, 5>{{
        Slot("libmpv.so.2"),
        Slot(QUORVEL_SONAME("libavformat", LIBAVFORMAT_VERSION_MAJOR)),
        Slot(QUORVEL_SONAME("libavcodec", LIBAVCODEC_VERSION_MAJOR)),
        Slot(QUORVEL_SONAME("libavutil", LIBAVUTIL_VERSION_MAJOR)),
        Slot(QUORVEL_SONAME("libswscale", LIBSWSCALE_VERSION_MAJOR)),
    }};
    return *table;
}

// The enum value is the index, so the table must keep the order of LazyLibrary: swscale is 4, the
// fifth slot.
Slot& slot(LazyLibrary library) { return libraries()[static_cast<std::size_t>(library)]; }

} // namespace

namespace detail {

void* openSharedLibrary(const char* file, QString& error)
{
    // Drops any earlier error, so the message read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves every function here, so an unresolved one shows up as an open error and
    // not at a later call.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("%1: cannot be opened").arg(QLatin1String(file));
    }
    return handle;
}

} // namespace detail

const char* lazyLibraryFile(LazyLibrary library) { return slot(library).file; }

bool openLazyLibrary(LazyLibrary library)
{
    Slot& entry = slot(library);
    std::call_once(entry.once, [&entry] {
        QString error;
        void* handle = detail::openSharedLibrary(entry.file, error);
        entry.error = error;
        // Atomic because lazyLibraryOpen() reads it without passing through call_once.
        entry.handle.store(handle, std::memory_order_release);
    });
    return entry.handle.load(std::memory_order_acquire) != nullptr;
}

bool lazyLibraryOpen(LazyLibrary library) { return slot(library).handle.load(std::memory_order_acquire) != nullptr; }

QString lazyLibraryError(LazyLibrary library)
{
    // Written once inside call_once, read only after it.
    return openLazyLibrary(library) ? QString() : slot(library).error;
}

void* lazyLibrarySymbol(LazyLibrary library, const char* name)
{
    if (!openLazyLibrary(library)) {
        return nullptr;
    }
    return dlsym(slot(library).handle.load(std::memory_order_acquire), name);
}

void openMPVInBackground(QObject* context, std::function<void()> done)
{
    // The result of the open is not passed on: `done` runs after a failure too and has to ask
    // lazyLibraryOpen() if it matters.
    QtConcurrent::run(QThreadPool::globalInstance(), [] { openLazyLibrary(LazyLibrary::mpv); })
        .then(context, [done = std::move(done)] { done(); });
}

} // namespace quorvel
