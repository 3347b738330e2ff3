/*
 * Shows a small picture for a played record: a video frame, an audio file's artwork or a symbol.
 * The first paint starts a load, which resolves the file, picks a loader by file extension and
 * stores the image, then asks for a repaint and emits the signal. Each load carries its own token
 * and a guarded pointer, so one that outlives its widget or its source drops its result. All state
 * is kept in the widget and changed by the load between its waits.
 */
#include "app/home/HistoryThumbnail.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/DownloadThumbnail.h"
#include "app/player/AudioMetadata.h"
#include "platform/Bookmark.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <unistd.h>

namespace quorvel {

namespace {

// Empty unless a test has set replacements; loaders() then builds the real ones on each call.
std::optional<HistoryThumbnail::Loaders>& testLoaders()
{
    static std::optional<HistoryThumbnail::Loaders> loaders;
    return loaders;
}

HistoryThumbnail::Loaders loaders()
{
    if (testLoaders())
        return *testLoaders();
    HistoryThumbnail::Loaders real;
    real.frame = [](QUrl url, std::optional<double> duration, CancellationToken token) {
        return DownloadThumbnail::shared().image(std::move(url), duration, std::move(token));
    };
    real.artwork = [](QUrl url, CancellationToken token) -> QCoro::Task<std::optional<QByteArray>> {
        auto loading = AudioMetadata::load(std::move(url), token);
        AudioMetadata metadata = co_await std::move(loading);
        co_return metadata.artwork;
    };
    return real;
}

} // namespace

void HistoryThumbnail::setLoadersForTesting(std::optional<Loaders> replacement) { testLoaders() = std::move(replacement); }

// Entries are lower case, so callers lower the suffix before looking it up. Both the symbol and
// the choice of loader depend on this list.
const QStringList& HistoryThumbnail::audioExtensions()
{
    static const QStringList extensions{QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("aac"),
                                        QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("aiff"),
                                        QStringLiteral("aif"), QStringLiteral("ogg"), QStringLiteral("opus"),
                                        QStringLiteral("wma"), QStringLiteral("ape")};
    return extensions;
}

HistoryThumbnail::HistoryThumbnail(const MediaRecord& record, std::optional<QUrl> managedURL, QWidget* parent)
    : QWidget(parent), m_record(record), m_managedURL(std::move(managedURL))
{
    setFixedSize(size);
    setAccessibleName(QString());
    setProperty("symbolName", iconName());
}

// A load may still be waiting; cancelling tells it to stop, and its QPointer turns null once the
// widget is gone.
HistoryThumbnail::~HistoryThumbnail() { m_token.cancel(); }

HistoryThumbnail::Source HistoryThumbnail::source() const { return Source{m_record.id, m_record.bookmark, m_managedURL}; }

void HistoryThumbnail::setRecord(const MediaRecord& record, std::optional<QUrl> managedURL)
{
    const Source before = source();
    m_record = record;
    m_managedURL = std::move(managedURL);
    // Only the id, bookmark and managed URL count here: a record that differs just in its duration
    // keeps the current picture.
    if (source() == before)
        return;
    if (m_loadedSource) {
        // Shown already: load the new source at once; otherwise the first paint does.
        m_loadedSource.reset();
        startLoad();
    }
    setProperty("symbolName", iconName());
    update();
}

// A network address wins over any extension. Otherwise the suffix comes from the resolved file,
// then the managed URL, then the record's name: "Song.MP3" is lowered to "mp3" and gives
// "music.note", while an unknown or missing suffix gives "film".
QString HistoryThumbnail::iconName() const
{
    if (m_record.networkAddress)
        return QStringLiteral("network");
    QString extension;
    if (const auto& url = m_resolvedURL ? m_resolvedURL : m_managedURL)
        extension = QFileInfo(url->path()).suffix();
    else
        extension = QFileInfo(m_record.name).suffix();
    return audioExtensions().contains(extension.toLower()) ? QStringLiteral("music.note") : QStringLiteral("film");
}

void HistoryThumbnail::paintEvent(QPaintEvent*)
{
    if (!m_loadedSource)
        startLoad();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    painter.fillRect(rect(), Theme::color(ThemeColor::ControlBackground));
    if (m_image && !m_image->isNull()) {
        // Scaling a 640 x 360 frame on every paint would stall scrolling; scale it once.
        const qreal ratio = devicePixelRatioF();
        // QWidget::size() is spelled out because the static constant `size` hides it. The fit is
        // in device pixels: a 500 x 500 cover at ratio 2 becomes 100 x 100, drawn as 50 x 50 and
        // centred with 19 free on the left and right.
        const QSize fitted = m_image->size().scaled(QWidget::size() * ratio, Qt::KeepAspectRatio);
        if (m_scaled.isNull() || m_scaled.size() != fitted) {
            m_scaled = QPixmap::fromImage(m_image->scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            m_scaled.setDevicePixelRatio(ratio);
        }
        QRectF target(QPointF(), QSizeF(fitted) / ratio);
        target.moveCenter(QRectF(rect()).center());
        painter.drawPixmap(target.topLeft(), m_scaled);
    } else {
        Symbols::paint(painter, QRectF(rect()), iconName(), Theme::color(ThemeColor::Secondary), 22);
    }
}

void HistoryThumbnail::startLoad()
{
    m_token.cancel();
    m_token = CancellationToken();
    // Set before the load begins, so paints during the load don't start another. It also stays set
    // after a load that found nothing, which is therefore not retried on each paint.
    m_loadedSource = source();
    ++m_loads;
    m_loading = true;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The arguments are copied into the coroutine, so later changes to the members don't
    // reach it.
    load(QPointer<HistoryThumbnail>(this), m_record, m_managedURL, m_token);
}

QCoro::Task<void> HistoryThumbnail::load(QPointer<HistoryThumbnail> self, MediaRecord record,
                                         std::optional<QUrl> managedURL, CancellationToken token)
{
    // Common end of a load, with or without a picture, so loaded() also fires when only the symbol
    // can be shown. A cancelled load stays silent and leaves m_loading to the load that replaced
    // it.
    auto finish = [&self, &token] {
        if (self && !token.isCancelled()) {
            self->m_loading = false;
            // paintEvent compares only sizes, so without this a new picture with the same fitted
            // size would still be drawn from the old pixmap.
            self->m_scaled = QPixmap();
            self->setProperty("symbolName", self->iconName());
            self->update();
            emit self->loaded();
        }
    };
    // This part runs inside startLoad(), before the first co_await, so `self` is still valid. The
    // old picture goes right away and can't appear beside the new record.
    self->m_image.reset();
    self->m_resolvedURL.reset();
    if (record.networkAddress || token.isCancelled()) {
        finish();
        co_return;
    }
    std::optional<QUrl> url = managedURL;
    if (!url) {
        // A stale bookmark still finds the file; it is not renewed here.
        if (const auto resolved = Bookmark::resolve(record.bookmark))
            url = QUrl::fromLocalFile(resolved->path);
    }
    if (!url || !url->isLocalFile()) {
        finish();
        co_return;
    }
    self->m_resolvedURL = url;
    const QString path = url->toLocalFile();
    const bool granted = SecurityScope::startAccessing(path);
    // Gives access back on every way out, and keeps it held while the loaders are awaited.
    struct Release {
        QString path;
        bool granted;
        ~Release()
        {
            if (granted)
                SecurityScope::stopAccessing(path);
        }
    } release{path, granted};
    if (::access(QFile::encodeName(path).constData(), R_OK) != 0) {
        finish();
        co_return;
    }
    // A copy held in the coroutine: replacing the test loaders during the wait doesn't affect this
    // load.
    const Loaders use = loaders();
    if (audioExtensions().contains(QFileInfo(url->path()).suffix().toLower())) {
        std::optional<QByteArray> bytes;
        // A failure to read the artwork counts as no artwork and ends in the symbol.
        try {
            auto reading = use.artwork(*url, token);
            bytes = co_await std::move(reading);
        } catch (...) {
            bytes.reset();
        }
        // The widget may have been deleted or given a new source during the wait, so check before
        // touching any member.
        if (!self || token.isCancelled())
            co_return;
        QImage decoded;
        if (bytes && decoded.loadFromData(*bytes))
            self->m_image = decoded;
        else
            self->m_image.reset();
        finish();
        co_return;
    }
    std::optional<double> duration = record.duration;
    auto grabbing = use.frame(*url, duration, token);
    std::optional<QImage> frame = co_await std::move(grabbing);
    if (!self || token.isCancelled())
        co_return;
    self->m_image = frame;
    finish();
}

} // namespace quorvel
