#pragma once
// How both engines end a run that failed after its child program was stopped: what callers
// tell apart passes unchanged, anything else becomes the engine's own failure code.

#include "data/LibraryFailure.h"
#include "platform/Cancellation.h"

#include <QString>

#include <exception>

namespace quorvel {

// Rethrows a CancelledError or a LibraryFailure as it is; any other failure as `code`.
[[noreturn]] inline void rethrowAsEngineFailure(const std::exception_ptr& failure, const QString& code)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        throw;
    } catch (const LibraryFailure&) {
        throw;
    } catch (...) {
        throw LibraryFailure(code);
    }
}

} // namespace quorvel
