#pragma once
// The JSON header of a vault file (module-internal).

#include <QByteArray>
#include <QUuid>

namespace quorvel {

struct VaultFileHeader {
    qint64 version = 1;
    QUuid id;
    quint64 length = 0;
    QByteArray wrappedKey;

    QByteArray encoded() const;
    // Throws JsonDecodingError.
    static VaultFileHeader decode(const QByteArray& json);
};

} // namespace quorvel
