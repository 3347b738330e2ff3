#pragma once
// A web address the player may open. It can only be made from text that passes every
// check, so a stored address is checked again each time one is built from it.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>

namespace quorvel {

class NetworkMedia {
public:
    struct ValidationError : std::exception {
        enum Case { invalidAddress };
        Case value = invalidAddress;
        const char* what() const noexcept override { return "invalidAddress"; }
        friend bool operator==(const ValidationError& a, const ValidationError& b) { return a.value == b.value; }
    };

    // Throws ValidationError (invalidAddress) unless `text` is a usable http(s) address.
    explicit NetworkMedia(const QString& text);

    // Hand it on as url().toString(QUrl::FullyEncoded): the default form decodes escapes.
    const QUrl& url() const { return m_url; }
    const QString& displayName() const { return m_displayName; }

    // Whether the address looks like a web page with a video on it rather than a media file.
    bool isLikelyVideoPage() const;

    // The video sites whose pages count as video pages, lower-case, without a leading dot.
    static const QStringList& videoSiteDomains();

    friend bool operator==(const NetworkMedia&, const NetworkMedia&) = default;

private:
    QUrl m_url;
    QString m_displayName;
};

} // namespace quorvel
