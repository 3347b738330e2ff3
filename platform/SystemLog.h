#pragma once
// The system log (syslog, identity "Quorvel"). Callers pass the format strings exactly as the
// log lines are specified, including the privacy and type annotations of the original log
// ("%{public}s", "%{private}s", "%{bool}d"): "public" is dropped, a "private" value is
// written as "<private>", a bool prints as "true" or "false". The rest is printf.

#include <cstdarg>
#include <functional>

class QString;

namespace quorvel::SystemLog {

enum class Level { Default, Info, Debug, Error, Fault };

// Writes one line at `level`.
void log(Level level, const char* format, ...);
// Default level.
void log(const char* format, ...);

// Whether messages of `level` would be written (the process's syslog mask).
bool accepts(Level level);

// The text a format and its arguments produce.
QString format(const char* format, va_list arguments);

// Tests: receives every line instead of syslog while set; pass {} to restore.
void setSinkForTesting(std::function<void(Level, const QString&)> sink);

} // namespace quorvel::SystemLog
