#pragma once
// The grid or list of library videos: one recycled item view whose delegate paints a
// DownloadVideoCard for each video on screen. Clicks, double clicks, the selection mark, the
// play overlay, the more menu, the context menu, hover and drags go to the content model and
// the window's actions. GUI thread only.

#include "app/library/DownloadVideoCard.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class QDrag;

namespace quorvel {

class LibraryContentModel;
class LibraryCoverLoader;
struct LibraryViewActions;

// The visible videos of the content model as rows.
class LibraryVideoListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LibraryVideoListModel(LibraryContentModel& content, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const MediaLibraryItem* item(int row) const;
    int row(const QUuid& id) const;

private:
    void reload();

    LibraryContentModel& m_content;
    QList<QUuid> m_ids;
};

class LibraryVideoView : public QListView {
    Q_OBJECT
public:
    // Actions on videos that other parts of the window carry out (deletion, rename, moves).
    struct ItemActions {
        std::function<void(const QSet<QUuid>&)> deleteItems;
        std::function<void(const MediaLibraryItem&)> rename;
        std::function<void(const QSet<QUuid>&, std::optional<QUuid>)> move;
    };

    LibraryVideoView(LibraryContentModel& content, const LibraryViewActions& actions, QWidget* parent = nullptr);

    // Runs a card's drag session and answers its result. Tests replace it to deliver the
    // session's events themselves; the default (also after nullptr) runs the toolkit's drag.
    using DragRunner = std::function<Qt::DropAction(QDrag&)>;
    static void setDragRunner(DragRunner runner);

    void setItemActions(ItemActions actions) { m_itemActions = std::move(actions); }
    LibraryVideoListModel* listModel() const { return m_model; }
    LibraryCoverLoader* coverLoader() const { return m_loader; }
    bool isListLayout() const { return m_list; }
    int columnCount() const { return m_columns; }
    QSize cellSize() const { return gridSize(); }

    // The card's inputs and actions, as the window builds them.
    DownloadVideoCard::Inputs cardInputs(const MediaLibraryItem& item) const;
    DownloadVideoCard::Actions cardActions(const MediaLibraryItem& item);
    DownloadVideoCard::State cardState(const MediaLibraryItem& item, int row) const;
    std::optional<QUrl> fileURL(const MediaLibraryItem& item) const;

    // Scrolls the video into view.
    void reveal(const QUuid& id);
    // The card inside a grid cell (the cell less the gaps), in viewport coordinates.
    QRectF cardFrame(const QRect& cell) const;
    // The video whose card (not merely its cell) lies under the point; the gaps are empty space.
    QModelIndex cardIndexAt(const QPoint& point) const;
    int hoveredRow() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Delegate;
    void applyLayout();
    // Tells the cover loader the thumbnail that pictures are made for.
    void updatePictureShape();
    void setHovered(int row);
    void showMenu(int row, const QPoint& globalPos);

    LibraryContentModel& m_content;
    const LibraryViewActions& m_actions;
    ItemActions m_itemActions;
    LibraryVideoListModel* m_model;
    LibraryCoverLoader* m_loader;
    bool m_list = false;
    int m_columns = 1;
    int m_hovered = -1;
    // The file of each card on screen, looked up once while it stays there.
    struct KnownFile {
        QString source;
        std::optional<QUrl> url;
    };
    mutable QHash<QUuid, KnownFile> m_files;
    // The painted look of each card on screen that is not hovered, drawn again only when what
    // it shows changes: scrolling then mostly copies pictures.
    struct CardLook {
        QSizeF size;
        qreal pixelRatio = 1;
        bool list = false;
        bool selected = false;
        bool exporting = false;
        QString name;
        std::optional<double> duration;
        QDateTime added;
        std::optional<qint64> fileSize;
        std::optional<QUrl> url;
        bool isPrivate = false;
        qint64 cover = 0;
        qint64 picture = 0;
        bool operator==(const CardLook&) const = default;
    };
    struct CardPicture {
        CardLook look;
        QPixmap pixmap;
    };
    mutable QHash<QUuid, CardPicture> m_cards;
    mutable QSet<QUuid> m_filesSeen;
    bool m_inPass = false;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_secondClick = false;
    bool m_dragging = false;
};

} // namespace quorvel
