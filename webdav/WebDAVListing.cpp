/*
 * Streams a multistatus XML body through a small element stack and gathers the direct children of
 * one folder. parse() passes each token to startElement, characters or endElement. Properties wait
 * in m_properties until their propstat closes, and move to the response only if its status is 200.
 * When the response closes, endResponse() turns it into an entry, an error for the folder itself,
 * or nothing. Errors are thrown after reading ends, and duplicates are removed before sorting.
 */
#include "webdav/WebDAVListing.h"

#include "webdav/WebDAVConnection.h"
#include "webdav/WebDAVNameOrder.h"

#include <QBuffer>
#include <QSet>
#include <QXmlStreamReader>

#include <cstring>
#include <limits>
#include <utility>

namespace quorvel {

namespace {

constexpr QStringView davNamespace = u"DAV:";

qint64 utf8Length(QStringView text)
{
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A surrogate pair is 4 bytes in UTF-8: 2 for each half.
        bytes += u < 0x80 ? 1 : (u < 0x800 || QChar::isSurrogate(u)) ? 2 : 3;
    }
    return bytes;
}

// "<!DOCTYPE" in any letter case. Searched in the bytes: no other character folds to these
// ASCII letters, and the replacement of invalid UTF-8 never makes or breaks an ASCII match.
bool containsDoctype(const QByteArray& body)
{
    static const char pattern[] = "<!doctype";
    constexpr qsizetype length = sizeof pattern - 1;
    const char* data = body.constData();
    const qsizetype size = body.size();
    for (qsizetype at = 0; at + length <= size;) {
        const void* found = std::memchr(data + at, '<', size_t(size - at));
        if (!found) {
            return false;
        }
        // Jumps to the next "<" and compares nine bytes there. On a mismatch the search resumes
        // one byte further, so it moves forward on each pass.
        at = static_cast<const char*>(found) - data;
        if (at + length <= size && qstrnicmp(data + at, pattern, length) == 0) {
            return true;
        }
        ++at;
    }
    return false;
}

std::optional<qint64> decimalInteger(QStringView text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qsizetype start = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (start == text.size()) {
        return std::nullopt;
    }
    // The digits are checked by hand because toLongLong also accepts surrounding white space.
    // "+12" gives 12, while "-", "1 2" and a number beyond 64 bits give nothing.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// Decoded path, last component and the path without it (root as "/").
struct PathParts {
    QString parent;
    QString last;
};

PathParts splitLast(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return {QString(), path};
    }
    // "/dav/a" splits into "/dav" and "a", and "/a" into "/" and "a". The parent thus has the form
    // of webDAVDecodedPath, which endResponse() compares it with.
    return {slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

} // namespace

std::optional<int> statusCode(QStringView statusLine)
{
    // The second piece between runs of white space.
    QStringView second;
    int pieces = 0;
    qsizetype at = 0;
    const qsizetype size = statusLine.size();
    // In "HTTP/1.1 404 Not Found" the first pass takes positions 0 to 7 and the second takes "404"
    // from position 9. Trailing white space gives an empty run, which is not counted as a piece.
    while (at < size && pieces < 2) {
        while (at < size && statusLine[at].isSpace()) {
            ++at;
        }
        const qsizetype start = at;
        while (at < size && !statusLine[at].isSpace()) {
            ++at;
        }
        if (at > start) {
            ++pieces;
            second = statusLine.sliced(start, at - start);
        }
    }
    if (pieces < 2) {
        return std::nullopt;
    }
    const auto number = decimalInteger(second);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) {
        // Out of range for a status: no usable code. It never equals a known one either way.
        return number ? std::optional<int>(-1) : std::nullopt;
    }
    return int(*number);
}

WebDAVListing::WebDAVListing(const QUrl& parent) : m_parent(parent), m_parentPath(webDAVDecodedPath(parent)) {}

QList<WebDAVEntry> WebDAVListing::parse(const QByteArray& body, const QUrl& folder)
{
    // No document type of any kind: that refuses HTML pages and every entity declaration.
    if (containsDoctype(body)) {
        throw WebDAVError(WebDAVError::Kind::invalidResponse);
    }

    WebDAVListing listing(folder);
    // Fed from a device, the reader decodes the body a block at a time, which is much
    // faster for a large listing than decoding it all into one string first.
    QBuffer device;
    device.setData(body);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    reader.setNamespaceProcessing(true);
    bool stopped = false;
    while (!stopped && !reader.atEnd()) {
        switch (reader.readNext()) {
        // The byte search above cannot match a document type in a UTF-16 body, so the parsed token
        // is refused as well.
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            stopped = true;
            break;
        case QXmlStreamReader::StartElement:
            stopped = !listing.startElement(reader.name(), reader.namespaceUri());
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isCDATA()) {
                stopped = !listing.characters(reader.text());
            }
            break;
        case QXmlStreamReader::EndElement:
            listing.endElement(reader.name(), reader.namespaceUri());
            break;
        default:
            break;
        }
    }
    // A malformed or stopped document outranks the folder's own status: m_rootError counts only
    // once the whole body has been read.
    if (stopped || reader.hasError() || !listing.m_rootValid) {
        throw WebDAVError(WebDAVError::Kind::invalidResponse);
    }
    if (listing.m_rootError) {
        throw *listing.m_rootError;
    }

    QList<WebDAVEntry> unique;
    unique.reserve(listing.m_entries.size());
    QSet<QUrl> seen;
    seen.reserve(listing.m_entries.size());
    for (auto& entry : listing.m_entries) {
        // The first entry for a URL wins. Its URL is recorded before the move, which leaves the
        // source entry unusable.
        if (!seen.contains(entry.url)) {
            seen.insert(entry.url);
            unique.append(std::move(entry));
        }
    }
    sortWebDAVEntries(unique);
    return unique;
}

bool WebDAVListing::startElement(QStringView name, QStringView namespaceUri)
{
    // m_kinds has 64 slots, so this test must precede the write below: the 64th open element takes
    // index 63 and a 65th stops the parser.
    if (m_depth >= maximumDepth) {
        return false;
    }
    const bool dav = namespaceUri == davNamespace;
    if (m_depth == 0) {
        m_rootValid = dav && name == u"multistatus";
    }
    Kind kind = Kind::other;
    if (dav && name == u"response") {
        kind = Kind::response;
    } else if (dav && (name == u"href" || name == u"getcontentlength" || name == u"status")) {
        kind = Kind::valued;
    }
    m_kinds[size_t(m_depth++)] = kind;
    // Each tag starts the text afresh, so the size limit applies to the text between two tags, and
    // a value holds only what follows the last tag inside its element.
    m_text.clear();
    m_textBytes = 0;
    // Clears what the previous response left behind, so a response without a size or status does
    // not inherit one.
    if (name == u"response") {
        m_href.clear();
        m_size.reset();
        m_directory = false;
        m_successful = false;
        m_responseStatus.reset();
        m_propertyStatus.reset();
    }
    // The status of a propstat may follow its properties, so both are held apart until the closing
    // tag shows whether they count.
    if (name == u"propstat") {
        m_properties = Properties();
        m_status.clear();
    }
    if (dav && name == u"collection") {
        m_properties.directory = true;
    }
    return true;
}

bool WebDAVListing::characters(QStringView text)
{
    const qint64 bytes = utf8Length(text);
    // The reader may deliver one text in several pieces, so the bytes add up across calls. Testing
    // before the append keeps m_text within the limit.
    if (m_textBytes + bytes > maximumTextBytes) {
        return false;
    }
    if (m_depth > 0 && m_kinds[size_t(m_depth - 1)] == Kind::valued) {
        m_text.append(text);
    }
    m_textBytes += bytes;
    return true;
}

void WebDAVListing::endElement(QStringView name, QStringView namespaceUri)
{
    if (namespaceUri == davNamespace) {
        const QStringView value = QStringView(m_text).trimmed();
        if (name == u"href") {
            m_href = value.toString();
        } else if (name == u"getcontentlength") {
            const auto length = decimalInteger(value);
            m_properties.size = (length && *length >= 0) ? length : std::nullopt;
        } else if (name == u"status") {
            // The closing element is still on the stack at m_depth - 1, so its parent is at
            // m_depth - 2. A status directly in a response is about the whole resource; elsewhere
            // it is kept for the enclosing propstat.
            if (m_depth >= 2 && m_kinds[size_t(m_depth - 2)] == Kind::response) {
                m_responseStatus = statusCode(value);
            } else {
                m_status = value.toString();
            }
        } else if (name == u"propstat") {
            const auto code = statusCode(m_status);
            if (code == 200) {
                // Several successful propstats add up: one without a size keeps the earlier size,
                // and a directory mark stays set.
                if (m_properties.size) {
                    m_size = m_properties.size;
                }
                m_directory = m_directory || m_properties.directory;
                m_successful = true;
            } else {
                m_propertyStatus = code;
            }
        } else if (name == u"response") {
            endResponse();
        }
    }
    // The pop comes last because the status branch above needs the closing element still on the
    // stack.
    if (m_depth > 0) {
        --m_depth;
    }
    m_text.clear();
    m_textBytes = 0;
}

void WebDAVListing::endResponse()
{
    // A response without an href gives an empty URL, which is not valid, so it is dropped below.
    const QUrl reference(m_href, QUrl::TolerantMode);
    // The address as the server wrote it obeys the rules too: resolving it drops "." and ".."
    // segments, so one that climbs out and back in would pass as a child.
    if (!reference.isValid() || !isSafeWebDAVPath(reference)) {
        return;
    }
    const QUrl url = m_parent.resolved(reference);
    // An href may be an absolute address, so the resolved URL is checked again. One on another
    // host, scheme or port is skipped without failing the listing.
    if (!url.isValid() || !isSameOrigin(url, m_parent) || !isSafeWebDAVPath(url)) {
        return;
    }
    const QString path = webDAVDecodedPath(url);
    if (path == m_parentPath) {
        // The folder's own status comes first, then 200 if any propstat succeeded, then the last
        // failed propstat. With one propstat at 200 and one at 404 the folder counts as readable,
        // since a server may lack a single property.
        std::optional<int> code = m_responseStatus;
        if (!code && m_successful) {
            code = 200;
        }
        if (!code) {
            code = m_propertyStatus;
        }
        if (code == 200) {
            return;
        }
        // No code at all becomes -1 and ends in the default case.
        switch (code.value_or(-1)) {
        case 401: m_rootError = WebDAVError(WebDAVError::Kind::authentication); break;
        case 403: m_rootError = WebDAVError(WebDAVError::Kind::forbidden); break;
        case 404: m_rootError = WebDAVError(WebDAVError::Kind::missing); break;
        default: m_rootError = WebDAVError(WebDAVError::Kind::invalidResponse); break;
        }
        return;
    }
    // A child that failed is left out silently; only the folder's own failure becomes an error.
    if (!m_successful || (m_responseStatus && *m_responseStatus != 200)) {
        return;
    }
    const PathParts parts = splitLast(path);
    // Keeps direct children only: for folder "/dav", "/dav/a" passes, "/dav/a/b" has parent
    // "/dav/a" and is dropped, and "/dav//" leaves an empty name.
    if (parts.parent != m_parentPath || parts.last.isEmpty()) {
        return;
    }
    m_entries.append(WebDAVEntry{url, parts.last, m_directory, m_size});
}

} // namespace quorvel
