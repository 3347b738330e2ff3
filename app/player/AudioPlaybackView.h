#pragma once

#include "app/player/AudioMetadata.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace quorvel {

// What the video surface shows for media without a picture: a dark backdrop, the cover art (or
// a music symbol) and the title and artist from the file, else the fallback title.
class AudioPlaybackView final : public QWidget {
    Q_OBJECT

public:
    explicit AudioPlaybackView(QWidget* parent = nullptr);
    ~AudioPlaybackView() override;

    // Clears what is shown and, for a URL, loads its metadata; a load still running for an
    // earlier URL is cancelled and its result dropped.
    void setSource(const std::optional<QUrl>& url, const QString& fallbackTitle);
    const std::optional<QUrl>& url() const { return m_url; }
    const QString& fallbackTitle() const { return m_fallbackTitle; }
    const AudioMetadata& metadata() const { return m_metadata; }
    const QImage& artwork() const { return m_artwork; }
    // The title shown: the file's own, else the fallback.
    QString shownTitle() const;
    bool isLoading() const { return m_loading; }

    // The side of the square cover box for the space offered.
    static int coverSide(const QSize& offered);

Q_SIGNALS:
    void metadataChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> runLoad(QUrl url, std::uint64_t generation, CancellationToken token);
    void cancelLoad();

    std::optional<QUrl> m_url;
    QString m_fallbackTitle;
    AudioMetadata m_metadata;
    QImage m_artwork;
    std::uint64_t m_generation = 0;
    std::optional<CancellationToken> m_load;
    bool m_loading = false;
};

} // namespace quorvel
