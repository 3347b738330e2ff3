#pragma once
// Reads the 207 multistatus body of a depth-1 PROPFIND into the folder's entries.

#include "webdav/WebDAVEntry.h"
#include "webdav/WebDAVError.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <array>
#include <optional>

class QXmlStreamReader;

namespace quorvel {

class WebDAVListing {
public:
    // The direct children of `folder` (a URL ending with "/") that the body reports as
    // successful, without duplicates, directories first, then by name as file browsers sort.
    // Throws WebDAVError: invalidResponse for a body that is not a DAV: multistatus, declares a
    // document type or entities, nests deeper than 64 elements or holds more than 8 MiB of text
    // between two tags; authentication / forbidden / missing when the folder's own response
    // reports 401 / 403 / 404.
    static QList<WebDAVEntry> parse(const QByteArray& body, const QUrl& folder);

    static constexpr int maximumDepth = 64;
    static constexpr qint64 maximumTextBytes = 8'388'608;

private:
    explicit WebDAVListing(const QUrl& parent);

    // Each answers false to stop the parser.
    bool startElement(QStringView name, QStringView namespaceUri);
    bool characters(QStringView text);
    void endElement(QStringView name, QStringView namespaceUri);
    void endResponse();

    struct Properties {
        std::optional<qint64> size;
        bool directory = false;
    };

    // Per open element: a DAV: response (a status directly inside it is the response's own),
    // a DAV: element whose text is read, or anything else (its text is only counted).
    enum class Kind : quint8 { other, response, valued };
    std::array<Kind, maximumDepth> m_kinds{};
    int m_depth = 0;
    QString m_text;
    qint64 m_textBytes = 0;
    QString m_href;
    std::optional<qint64> m_size;
    bool m_directory = false;
    QString m_status;
    Properties m_properties;
    bool m_successful = false;
    std::optional<int> m_responseStatus;
    std::optional<int> m_propertyStatus;
    std::optional<WebDAVError> m_rootError;
    bool m_rootValid = false;
    QList<WebDAVEntry> m_entries;
    const QUrl m_parent;
    const QString m_parentPath; // decoded, as webDAVDecodedPath gives it
};

// The code of a status line ("HTTP/1.1 404 Not Found" -> 404): the second piece when split at
// white space; nothing for fewer than two pieces or a second piece that is not a whole number.
std::optional<int> statusCode(QStringView statusLine);

} // namespace quorvel
