#include "EventOutput.h"

#include "Failure.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace quorvel::swarmlet {

bool is_valid_utf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond the Unicode range.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

nlohmann::json to_json_text(std::string_view bytes)
{
    if (!is_valid_utf8(bytes))
        fail_with_code(kInvalidMetadata);
    return nlohmann::json(std::string(bytes));
}

void emit_event(const nlohmann::json& object)
{
    const std::string compact = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    // The application's encoder escapes "/" inside strings; outside strings JSON has none.
    std::string line;
    line.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/')
            line += '\\';
        line += c;
    }
    line += '\n';
    // Standard output is unbuffered here: one write per line is the flush. A closed
    // reader (EPIPE, SIGPIPE ignored) must not end the worker, so errors are dropped.
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace quorvel::swarmlet
