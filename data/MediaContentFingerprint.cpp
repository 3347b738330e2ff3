/*
 * Computes SHA-256 digests of media content and converts them to and from JSON. hashFile streams
 * the file through a ContentHasher chunk by chunk, so memory use does not grow with the file size,
 * and finish packs the result as a fingerprint. A ContentHasher takes any number of add calls and
 * then a single finish.
 */
#include "data/MediaContentFingerprint.h"

#include "data/LibraryJson.h"
#include "platform/Cancellation.h"
#include "platform/PersistedJson.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

constexpr size_t chunkSize = 1024 * 1024;

// Closes the descriptor on each way out of hashFile, exceptions included. Copying one would close
// the same descriptor twice.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) {
            ::close(fd); // a failure to close is of no interest after reading
        }
    }
};

} // namespace

bool MediaContentFingerprint::isValid() const
{
    // fromJson does not ask this: it takes any algorithm name and digest length, so check a
    // decoded fingerprint before relying on it.
    return algorithm == QLatin1String("sha256") && digest.size() == 32;
}

QJsonObject MediaContentFingerprint::toJson() const
{
    return QJsonObject{
        {QStringLiteral("algorithm"), algorithm},
        {QStringLiteral("digest"), PersistedJson::encodeData(digest)},
    };
}

MediaContentFingerprint MediaContentFingerprint::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("contentFingerprint"));
    return MediaContentFingerprint(requireString(o, QStringLiteral("algorithm")), requireData(o, QStringLiteral("digest")));
}

MediaContentFingerprint MediaContentFingerprint::hashFile(const QString& path, const std::function<bool()>& cancelled)
{
    const QByteArray native = path.toLocal8Bit();
    FdCloser file{::open(native.constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + native.toStdString());
    }
    ContentHasher hasher;
    if (cancelled && cancelled()) {
        throw CancelledError();
    }
    for (;;) {
        std::vector<unsigned char> chunk(chunkSize);
        size_t filled = 0;
        // Fill the chunk fully unless the file ends, so chunks are 1 MiB as the reader expects.
        while (filled < chunkSize) {
            const ssize_t n = ::read(file.fd, chunk.data() + filled, chunkSize - filled);
            if (n < 0) {
                // A signal interrupted the read before any data came, so the same read is tried
                // again.
                if (errno == EINTR) {
                    continue;
                }
                throw std::system_error(errno, std::generic_category(), "read " + native.toStdString());
            }
            if (n == 0) {
                break;
            }
            filled += size_t(n);
        }
        // Nothing read means the end of the file. A 2.5 MiB file gives chunks of 1, 1 and 0.5 MiB
        // and then this empty round; an empty file hashes no bytes at all.
        if (filled == 0) {
            break;
        }
        hasher.add(chunk.data(), filled);
        if (cancelled && cancelled()) {
            throw CancelledError();
        }
    }
    if (cancelled && cancelled()) {
        throw CancelledError();
    }
    return hasher.finish();
}

ContentHasher::ContentHasher() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(m_ctx);
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

ContentHasher::~ContentHasher()
{
    EVP_MD_CTX_free(m_ctx);
}

void ContentHasher::add(const void* data, size_t size)
{
    if (size > 0 && EVP_DigestUpdate(m_ctx, data, size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

MediaContentFingerprint ContentHasher::finish()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_ctx, out, &length) != 1 || length != 32) {
        throw std::runtime_error("SHA-256 failed");
    }
    return MediaContentFingerprint(QStringLiteral("sha256"), QByteArray(reinterpret_cast<const char*>(out), int(length)));
}

} // namespace quorvel
