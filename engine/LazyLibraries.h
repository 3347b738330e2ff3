#pragma once

#include <QString>

#include <functional>

class QObject;

namespace quorvel {

// libmpv and the FFmpeg libraries are opened on first use instead of at program start: mapping
// and relocating them with their two hundred dependencies costs more than the rest of a start
// that only shows home. Every libmpv and libav function the application calls goes through an
// entry point of ours (LazyLibraryEntryPoints.cpp) that opens its library the first time.
enum class LazyLibrary { mpv, avformat, avcodec, avutil, swscale };

// The file the library is opened from ("libmpv.so.2", ...).
const char* lazyLibraryFile(LazyLibrary library);

// Opens the library once, from any thread; false when it cannot be opened. A failure stays.
bool openLazyLibrary(LazyLibrary library);
// Whether the library is open already; never opens it.
bool lazyLibraryOpen(LazyLibrary library);
// The loader's error for a library that could not be opened: the file and the reason.
QString lazyLibraryError(LazyLibrary library);
// The address of `name` in the library, opening it first; nullptr when either is missing.
void* lazyLibrarySymbol(LazyLibrary library, const char* name);

// Opens libmpv on the global thread pool and then calls `done` on `context`'s thread (not at all
// when `context` is gone by then). Calls made while it runs wait for it.
void openMPVInBackground(QObject* context, std::function<void()> done);

namespace detail {
// Opens `file` with the dynamic loader; the handle, or nullptr with the loader's error in `error`.
void* openSharedLibrary(const char* file, QString& error);
} // namespace detail

} // namespace quorvel
