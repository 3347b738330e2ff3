#pragma once
// The 88 x 50 picture of a played record in a history list: a frame of the video (from the
// process-wide cover-frame cache), the artwork of an audio file, or a symbol telling network
// media, audio and video apart. The load starts when the thumbnail is first painted (so only
// rows on screen load), runs off the GUI thread where it waits, and is cancelled when the
// thumbnail goes away or gets a new source.

#include "data/MediaRecord.h"
#include "platform/Cancellation.h"

#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvel {

class HistoryThumbnail final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize size{88, 50};

    // The identity of one load: a new source means a new load.
    struct Source {
        QString id;
        QByteArray bookmark;
        std::optional<QUrl> url;
        bool operator==(const Source&) const = default;
    };

    // What a load uses to make pictures; tests replace it.
    struct Loaders {
        // A video frame: DownloadThumbnail::shared().image by default.
        std::function<QCoro::Task<std::optional<QImage>>(QUrl url, std::optional<double> duration, CancellationToken)> frame;
        // Audio artwork bytes: AudioMetadata::load by default.
        std::function<QCoro::Task<std::optional<QByteArray>>(QUrl url, CancellationToken)> artwork;
    };
    static void setLoadersForTesting(std::optional<Loaders> loaders);

    static const QStringList& audioExtensions();

    HistoryThumbnail(const MediaRecord& record, std::optional<QUrl> managedURL, QWidget* parent = nullptr);
    ~HistoryThumbnail() override;

    // A redraw with a new record; an equal source keeps the picture and starts no load.
    void setRecord(const MediaRecord& record, std::optional<QUrl> managedURL);

    Source source() const;
    QString iconName() const;
    const std::optional<QImage>& image() const { return m_image; }
    const std::optional<QUrl>& resolvedURL() const { return m_resolvedURL; }
    // How many loads have started.
    int loadCount() const { return m_loads; }
    bool isLoading() const { return m_loading; }

    QSize sizeHint() const override { return size; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startLoad();
    static QCoro::Task<void> load(QPointer<HistoryThumbnail> self, MediaRecord record, std::optional<QUrl> managedURL,
                                  CancellationToken token);

    MediaRecord m_record;
    std::optional<QUrl> m_managedURL;
    std::optional<QImage> m_image;
    QPixmap m_scaled; // the picture fitted to the thumbnail, made once per picture
    std::optional<QUrl> m_resolvedURL;
    std::optional<Source> m_loadedSource;
    CancellationToken m_token;
    int m_loads = 0;
    bool m_loading = false;
};

} // namespace quorvel
