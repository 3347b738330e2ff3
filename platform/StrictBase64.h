#pragma once
// Base64 as the platform decoder takes it without options: the standard alphabet, padding
// required, no whitespace or line breaks.
#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel {

// Nothing for any other character, a wrong length or misplaced padding.
std::optional<QByteArray> strictBase64Decode(const QString& text);

} // namespace quorvel
