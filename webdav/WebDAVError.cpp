/*
 * Translates HTTP status codes into error kinds, and error kinds into fixed message texts.
 */
#include "webdav/WebDAVError.h"

namespace quorvel {

const char* WebDAVError::what() const noexcept
{
    // Without a default label, compilers can warn when a new kind has no text here.
    switch (m_kind) {
    case Kind::invalidAddress: return "WebDAV: invalid address";
    case Kind::invalidResponse: return "WebDAV: invalid response";
    case Kind::authentication: return "WebDAV: authentication required";
    case Kind::forbidden: return "WebDAV: forbidden";
    case Kind::missing: return "WebDAV: missing";
    case Kind::server: return "WebDAV: server error";
    case Kind::tooLarge: return "WebDAV: listing too large";
    }
    return "WebDAV error";
}

void checkWebDAVStatus(std::optional<int> status, int expected)
{
    if (!status) {
        throw WebDAVError(WebDAVError::Kind::invalidResponse);
    }
    // Success means exactly the expected code: if 207 is expected, a 200 falls through to the
    // default and is thrown as a server error.
    if (*status == expected) {
        return;
    }
    switch (*status) {
    case 404: throw WebDAVError(WebDAVError::Kind::missing);
    case 403: throw WebDAVError(WebDAVError::Kind::forbidden);
    case 401: throw WebDAVError(WebDAVError::Kind::authentication);
    default: throw WebDAVError(WebDAVError::Kind::server);
    }
}

} // namespace quorvel
