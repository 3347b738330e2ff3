/*
 * Reads the request from standard input and turns its JSON values into checked numbers.
 * read_request gathers one line and hands it to parse_request; read_limit_option then relies on
 * integer_value to decide what counts as an integer. A malformed request or limit ends in
 * kInvalidSource, while a failed read throws a WorkerFailure with its own text.
 */
#include "Request.h"

#include "Failure.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace quorvel::swarmlet {

namespace {
constexpr std::size_t kMaxRequestBytes = 65536;
}

nlohmann::json read_request()
{
    // One byte at a time, so that nothing after the line feed is consumed.
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw WorkerFailure("standard input unreadable");
        // End of input closes the line as a line feed does, so empty input reaches parse_request
        // as an empty string and is refused there.
        if (n == 0 || c == '\n')
            break;
        // Tested before the append, so a line of exactly 65536 bytes passes.
        if (line.size() >= kMaxRequestBytes)
            fail_with_code(kInvalidSource);
        line += c;
    }
    return parse_request(line);
}

nlohmann::json parse_request(std::string_view line)
{
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        fail_with_code(kInvalidSource);
    return request;
}

std::optional<std::int64_t> integer_value(const nlohmann::json& value)
{
    // The library also reports unsigned numbers as integers; they are left to the next branch,
    // which checks their range.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exact as a double; anything at or beyond it has no int64 value.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        // The range test above keeps this cast defined. Casting back finds fractions: 3.0 gives 3,
        // but 2.5 becomes 2 and is refused.
        const auto i = static_cast<std::int64_t>(d);
        if (static_cast<double>(i) != d)
            return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::int64_t read_limit_option(const nlohmann::json& request, const char* key, std::int64_t fallback)
{
    const auto it = request.find(key);
    if (it == request.end())
        return fallback;
    // A key that is present with null or text fails; only a missing key gets the fallback.
    const auto v = integer_value(*it);
    if (!v || *v < 0 || *v > 2147483647)
        fail_with_code(kInvalidSource);
    return *v;
}

std::size_t utf16_length(std::string_view utf8)
{
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        units += (c >= 0xF0) ? 2 : 1; // four-byte sequences are surrogate pairs
    }
    return units;
}

} // namespace quorvel::swarmlet
