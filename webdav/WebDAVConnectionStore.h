#pragma once
// The saved connections: one Secret Service item (service: bundle identifier + ".webdav",
// account "connections") holding the JSON array of all connections. Calls are synchronous:
// each waits for the Secret Service in a local event loop, on the calling thread.

#include "webdav/WebDAVConnection.h"

#include <QList>
#include <QString>

#include <exception>

namespace quorvel {

class WebDAVConnectionStore {
public:
    class StoreError : public std::exception {
    public:
        enum class Kind { unavailable };
        explicit StoreError(Kind kind = Kind::unavailable) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override { return "WebDAV connection store unavailable"; }
        friend bool operator==(const StoreError&, const StoreError&) = default;

    private:
        Kind m_kind;
    };

    WebDAVConnectionStore();

    const QString& service() const { return m_service; }

    // The saved connections in stored order; none when there is no item. Every connection is
    // validated again (WebDAVError(invalidAddress)); a value that is not the JSON array of
    // connections throws JsonDecodingError; any other failure StoreError(unavailable).
    QList<WebDAVConnection> connections() const;

    // Replaces the stored list (an empty list stores an empty array). StoreError(unavailable).
    void save(const QList<WebDAVConnection>& connections) const;

    static inline const QString account = QStringLiteral("connections");

private:
    QString m_service;
};

} // namespace quorvel
