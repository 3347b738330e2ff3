/*
 * Turns printf-style log calls into finished text and hands it to syslog, or to a test sink while
 * one is set. Both log() overloads expand their arguments with format() and pass the line to
 * write(), which picks the destination. format() walks the text itself, because the brace
 * annotations are unknown to printf, and gives each conversion to appendConversion() with one
 * shared argument list. The sink is process-wide state and is touched only under sinkLock().
 */
#include "platform/SystemLog.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

namespace quorvel::SystemLog {

namespace {

// A function-local static is built at its first use, so a line logged from the constructor of
// another static object still finds the mutex ready. sink() does the same.
QMutex& sinkLock()
{
    static QMutex mutex;
    return mutex;
}

std::function<void(Level, const QString&)>& sink()
{
    static std::function<void(Level, const QString&)> current;
    return current;
}

int priority(Level level)
{
    switch (level) {
    case Level::Default: return LOG_NOTICE;
    case Level::Info: return LOG_INFO;
    case Level::Debug: return LOG_DEBUG;
    case Level::Error: return LOG_ERR;
    case Level::Fault: return LOG_CRIT;
    }
    // Reached only by a value cast from outside the enumeration.
    return LOG_NOTICE;
}

void openOnce()
{
    // The language runs this initialiser once even when several threads arrive together. openlog()
    // may keep the pointer it gets, so the identity has to be a literal that outlives every call.
    static const bool opened = [] {
        ::openlog("Quorvel", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
}

// Formats one conversion `spec` (a complete printf conversion such as "%.3f" or "%lu"),
// taking its argument from `arguments`.
void appendConversion(std::string& out, const std::string& spec, bool isPrivate, bool isBool, va_list& arguments)
{
    const char conversion = spec.back();
    // What stands between the percent sign and the conversion letter: ".3" for "%.3f", "l" for
    // "%lu".
    const std::string lengths = spec.substr(1, spec.size() - 2);
    // "ll" is tested before "l", which it also contains. The h lengths need no case, because
    // smaller integers are promoted to int when passed as variadic arguments.
    const bool longLong = lengths.find("ll") != std::string::npos || lengths.find('j') != std::string::npos;
    const bool isLong = !longLong && (lengths.find('l') != std::string::npos || lengths.find('z') != std::string::npos
                                      || lengths.find('t') != std::string::npos);
    char buffer[512];
    // A private %s leaves the switch without filling the buffer, and the append at the end must
    // then add nothing.
    buffer[0] = '\0';
    switch (conversion) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        // The argument is read in its own width even when only true or false is printed, since a
        // wrong width would misplace the arguments after it.
        long long value = longLong ? va_arg(arguments, long long)
                          : isLong ? va_arg(arguments, long)
                                   : va_arg(arguments, int);
        if (isBool) {
            std::snprintf(buffer, sizeof buffer, "%s", value ? "true" : "false");
        } else if (longLong) {
            std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
        } else if (isLong) {
            std::snprintf(buffer, sizeof buffer, spec.c_str(), long(value));
        } else {
            std::snprintf(buffer, sizeof buffer, spec.c_str(), int(value));
        }
        break;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        const double value = va_arg(arguments, double);
        std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
        break;
    }
    case 's': {
        const char* value = va_arg(arguments, const char*);
        // Appended without the buffer, so a string is not cut at 511 characters as a number is.
        out += value ? value : "(null)";
        if (isPrivate) {
            break;
        }
        return;
    }
    case 'p': {
        void* value = va_arg(arguments, void*);
        std::snprintf(buffer, sizeof buffer, "%p", value);
        break;
    }
    default:
        out += spec;
        return;
    }
    out += buffer;
}

} // namespace

// Works on a copy of the list, so the caller still ends its own. Example: "%{private}s at %.1f"
// with "a.txt" and 2.5 gives "<private> at 2.5".
QString format(const char* text, va_list arguments)
{
    std::string out;
    va_list args;
    va_copy(args, arguments);
    for (const char* p = text; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        const char* start = p++;
        bool isPrivate = false;
        bool isBool = false;
        if (*p == '{') {
            const char* close = std::strchr(p, '}');
            if (!close) {
                // An annotation that never closes ends the parsing: the rest is copied as it
                // stands, from the percent sign on.
                out += start;
                break;
            }
            const std::string annotation(p + 1, close);
            // The whole annotation is compared, so one that combines several words matches neither
            // test.
            isPrivate = annotation == "private";
            isBool = annotation == "bool" || annotation == "BOOL";
            p = close + 1;
        }
        // Rebuilt without the annotation for snprintf: "%{public}.3f" becomes "%.3f".
        std::string spec = "%";
        // The test for the end comes first because strchr() also finds the terminating zero and
        // would let the loop run past the text.
        while (*p && std::strchr("-+ #0123456789.*hljztL", *p)) {
            spec += *p++;
        }
        // The text ended inside a conversion: "50%" comes out unchanged.
        if (!*p) {
            out += start;
            break;
        }
        spec += *p++;
        if (spec.find('*') != std::string::npos) {
            // Widths from arguments are not used by any line; keep the text honest rather than guess.
            out += spec;
            continue;
        }
        // A private value is formatted and then cut off again, so that its argument is consumed
        // and later conversions get theirs.
        const std::size_t before = out.size();
        appendConversion(out, spec, isPrivate, isBool, args);
        if (isPrivate) {
            out.resize(before);
            out += "<private>";
        }
    }
    va_end(args);
    return QString::fromStdString(out);
}

bool accepts(Level level)
{
    openOnce();
    // A mask of 0 only queries. With levels up to LOG_NOTICE enabled the mask is 63, and
    // LOG_MASK(LOG_INFO) is 64, so Info is refused.
    const int mask = ::setlogmask(0);
    return (mask & LOG_MASK(priority(level))) != 0;
}

static void write(Level level, const QString& line)
{
    {
        // Held while the sink runs, so setSinkForTesting() cannot destroy a sink in use. The mutex
        // is not recursive: a sink must neither log nor replace itself.
        QMutexLocker locker(&sinkLock());
        if (sink()) {
            sink()(level, line);
            return;
        }
    }
    openOnce();
    // The line is data, never a format.
    ::syslog(priority(level), "%s", line.toUtf8().constData());
}

void log(Level level, const char* text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    const QString line = format(text, arguments);
    va_end(arguments);
    write(level, line);
}

// Repeats the steps of the other overload because variadic arguments cannot be forwarded to it.
void log(const char* text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    const QString line = format(text, arguments);
    va_end(arguments);
    write(Level::Default, line);
}

void setSinkForTesting(std::function<void(Level, const QString&)> newSink)
{
    QMutexLocker locker(&sinkLock());
    sink() = std::move(newSink);
}

} // namespace quorvel::SystemLog
