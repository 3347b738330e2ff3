#pragma once

#include "playback/PlaybackFileLease.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace quorvel {

// The lease of a local file the user chose. Creating it checks that the file is a readable
// regular file and starts its security-scoped access; release() ends that access, once.
class SelectedFileLease final : public PlaybackFileLease {
public:
    // The platform's file-read errors.
    class Error : public std::exception {
    public:
        enum class Code { fileReadNoPermission = 257, fileReadUnsupportedScheme = 262 };
        explicit Error(Code code) : m_code(code) {}
        Code code() const { return m_code; }
        const char* what() const noexcept override;

    private:
        Code m_code;
    };

    // Throws Error: fileReadUnsupportedScheme for anything but a file URL (no access is
    // started), fileReadNoPermission when the file is missing, unreadable or not a regular file.
    explicit SelectedFileLease(const QUrl& url, const std::optional<QString>& displayName = std::nullopt);
    ~SelectedFileLease() override = default;

    QUrl url() const override { return m_url; }
    QString displayName() const override { return m_displayName; }
    void release() override;
    bool scoped() const { return m_scoped; }

private:
    QUrl m_url;
    QString m_displayName;
    bool m_scoped = false;
};

// Shows `file` selected in the file manager when the folder `bookmark` resolves and the file
// still exists; answers whether it was asked to.
bool revealInFinder(const QUrl& file, const std::optional<QByteArray>& bookmark);

} // namespace quorvel
