#pragma once
// The card (grid) or row (list) of one library video, drawn by the library's item delegate:
// its geometry, its painting and its action menu. The host recycles one painter for every
// visible video instead of building a widget per video. GUI thread only.

#include "data/LibraryGroup.h"
#include "data/MediaLibraryItem.h"
#include "playback/ContinuousPlayback.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QMenu;
class QPainter;

namespace quorvel {

class DownloadVideoCard {
public:
    struct Inputs {
        MediaLibraryItem item;
        std::optional<QUrl> url;
        bool selected = false;
        bool exporting = false;
        bool isList = false;
        QSet<QUuid> actionIDs;
        bool deletionDisabled = false;
        QList<LibraryGroup> groups;
        std::optional<QUuid> groupID;
        bool groupingAvailable = true;
        std::optional<QImage> suppliedImage;
        std::optional<qint64> declaredSize;
        bool isPrivate = false;
    };

    // Absent optional actions take their entries out of the menu.
    struct Actions {
        std::function<void()> select;
        std::function<void()> toggle;
        std::function<void()> play;
        std::function<void()> exportVideo;
        std::function<void()> deleteItems;
        std::function<void(std::optional<QUuid>)> move;
        std::function<void()> rename;
        std::function<void(ContinuousPlayback::QueuePlacement)> enqueue;
        std::function<void()> exportAudio;
        std::function<void()> privacyAction;
    };

    // The thumbnail area as it is drawn over a cover: the background, the cover scaled to fill and
    // cropped, the rounded corners. Scaling and clipping a cover is the costly part of a card, so
    // a host can make this once per cover, on any thread, and the card then copies it.
    struct CoverPicture {
        QImage image;     // transparent outside the rounded thumbnail
        QPointF offset;   // where the thumbnail starts in the image, in pixels (below one)
        QSizeF size;      // the thumbnail's size
        qreal ratio = 1;  // device pixels per point
        bool isList = false;
        qint64 cover = 0; // the cover's cache key
    };

    // What the card holds of its own: the cover, the file's size, the pointer over it.
    struct State {
        std::optional<QImage> image;
        // The cover already drawn for this thumbnail; used only when it matches exactly.
        std::optional<CoverPicture> picture;
        std::optional<qint64> fileSize;
        bool hovering = false;
    };

    struct Geometry {
        QRectF frame;     // the padded card
        QRectF thumbnail; // the cover area
        QRectF mark;      // the selection mark
        QRectF play;      // the play overlay
        QRectF more;      // the more menu button
    };

    static constexpr double minimumColumn = 205;
    static constexpr double maximumColumn = 290;
    static constexpr double columnSpacing = 14;
    static constexpr double rowSpacing = 22;
    static constexpr double listSpacing = 2;
    static constexpr double listHeight = 66; // 50 + 2 x 8

    // The height of a grid card of this width.
    static double gridHeight(double width);
    static Geometry layout(const QRectF& frame, bool isList);

    static void paint(QPainter& painter, const QRectF& frame, const Inputs& inputs, const State& state);
    // The thumbnail area over `cover` for a thumbnail at `thumbnail` (only its fraction of a pixel
    // matters) drawn at `ratio`. Any thread.
    static CoverPicture coverPicture(const QImage& cover, const QRectF& thumbnail, bool isList, qreal ratio);
    // The action menu, shared by the context menu and the more button.
    static void buildMenu(QMenu& menu, const Inputs& inputs, const Actions& actions);

    // "—" without a size; else the file-style byte count.
    static QString sizeText(std::optional<qint64> bytes);
    // Minutes and seconds ("3:07", "1:02:03"); nothing for an unusable duration.
    static std::optional<QString> durationText(std::optional<double> seconds);
    static QString dateText(const QDateTime& date);
    static bool isAudioFile(const std::optional<QUrl>& url);
};

} // namespace quorvel
