#pragma once
// Lists folders (PROPFIND, depth 1) and downloads files (GET) of one saved connection over
// HTTPS. Each operation has its own network session (no cookies, no cache, no stored
// credentials), follows redirects and answers challenges only under the delegate's rules, and
// ends by dropping that session with whatever still runs in it.
//
// Errors: WebDAVError; CancelledError; URLLoadingError (connection, time-out, certificate);
// std::system_error for the destination file.

#include "platform/Cancellation.h"
#include "webdav/WebDAVConnection.h"
#include "webdav/WebDAVEntry.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quorvel {

class WebDAVClient {
public:
    explicit WebDAVClient(WebDAVConnection connection);

    const WebDAVConnection& connection() const { return m_connection; }

    // The folder's direct children, directories first. A folder URL without a final "/" gets one.
    QCoro::Task<QList<WebDAVEntry>> list(QUrl folder, CancellationToken token = {}) const;

    // Downloads a file entry to `destination` (a path where nothing exists yet; nothing there is
    // ever replaced). `progress` gets fractions from 0 to 1.
    QCoro::Task<void> download(WebDAVEntry entry, QString destination, std::function<void(double)> progress = {},
                               CancellationToken token = {}) const;

    // A request for a URL inside the server folder (else WebDAVError(invalidAddress), and nothing
    // is sent): no cache, and Basic authorization from the start.
    QNetworkRequest makeRequest(const QUrl& url) const;

    static constexpr qint64 largestListing = 8'388'608;
    static constexpr int redirectLimit = 16;

    // Test hooks: certificate authorities trusted besides the system's, and shorter time-outs.
    static void setCertificateAuthoritiesForTesting(const QList<QSslCertificate>& authorities);
    static void setTimeoutsForTesting(std::chrono::milliseconds request, std::chrono::milliseconds resource);
    static void resetTestingHooks();

private:
    WebDAVConnection m_connection;
};

} // namespace quorvel
