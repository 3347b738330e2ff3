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

    // What the card holds of its own: the cover, the file's size, the pointer over it.
    struct State {
        std::optional<QImage> image;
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
