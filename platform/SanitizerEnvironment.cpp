#include "platform/SanitizerEnvironment.h"

namespace quorvel {

QStringList sanitizerEnvironment()
{
#ifdef QUORVEL_SANITIZE
    // The child's standard error may be discarded: QUORVEL_CHILD_SANITIZER_LOG names where its
    // reports go instead (scripts/test-sanitized fails the run when any is there).
    const QString log = qEnvironmentVariable("QUORVEL_CHILD_SANITIZER_LOG");
    const QString logPath = log.isEmpty() ? QString() : QStringLiteral(":log_path=") + log;
    // Later flags win over earlier ones, so the parent's options come first.
    const auto options = [](const char* name, const QString& forced) {
        const QString own = qEnvironmentVariable(name);
        return QString::fromLatin1(name) + u'=' + (own.isEmpty() ? forced.mid(1) : own + forced);
    };
    return {options("ASAN_OPTIONS", QStringLiteral(":halt_on_error=1") + logPath),
            options("UBSAN_OPTIONS", QStringLiteral(":halt_on_error=1:print_stacktrace=1") + logPath),
            options("LSAN_OPTIONS", QString())};
#else
    return {};
#endif
}

} // namespace quorvel
