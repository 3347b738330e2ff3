/*
 * Decodes Base64 by collecting six bits per character and taking out a byte whenever eight are
 * there. Padding is counted at the end and left out of the loop, so an equals sign elsewhere fails
 * as an unknown character. Empty text gives an empty array, not a failure.
 */
#include "platform/StrictBase64.h"

namespace quorvel {

namespace {

int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

} // namespace

std::optional<QByteArray> strictBase64Decode(const QString& text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    if (n > 0 && text.at(n - 1) == u'=') {
        padding = (n > 1 && text.at(n - 2) == u'=') ? 2 : 1;
    }
    QByteArray out;
    out.reserve(n / 4 * 3);
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < n - padding; ++i) {
        const int v = base64Value(text.at(i).unicode());
        if (v < 0) {
            return std::nullopt;
        }
        // "TWFu" starts with 19 and 22: 19 * 64 + 22 = 1238 in 12 bits, shifted right by 4 gives
        // 77, 'M', and 4 bits stay for the next byte. Older bits shifted out of the top are
        // already written.
        buffer = (buffer << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace quorvel
