#pragma once
// Digest of a media file's bytes; "sha256" with 32 bytes is the only valid form.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

class QJsonValue;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quorvel {

struct MediaContentFingerprint {
    QString algorithm;
    QByteArray digest;

    MediaContentFingerprint() = default;
    MediaContentFingerprint(QString algorithm, QByteArray digest)
        : algorithm(std::move(algorithm)), digest(std::move(digest)) {}

    bool isValid() const;

    friend bool operator==(const MediaContentFingerprint&, const MediaContentFingerprint&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static MediaContentFingerprint fromJson(const QJsonValue& value);

    // SHA-256 of the file, read in 1 MiB chunks. `cancelled` is asked before the first read,
    // after every chunk and at the end; true throws CancelledError. Open and read failures
    // throw std::system_error.
    static MediaContentFingerprint hashFile(const QString& path, const std::function<bool()>& cancelled);
};

// Incremental SHA-256 of content, through OpenSSL's EVP digest (which uses the CPU's SHA
// instructions where it has them). Not thread-safe.
class ContentHasher {
public:
    // Throws std::runtime_error when SHA-256 is unavailable.
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void add(const void* data, size_t size);
    // The fingerprint of everything added; the hasher is spent afterwards.
    MediaContentFingerprint finish();

private:
    EVP_MD_CTX* m_ctx;
};

} // namespace quorvel
