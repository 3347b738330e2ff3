#pragma once
// The private videos as a lazy grid or list: one recycled item view whose delegate paints a
// DownloadVideoCard for each visible vault item, with the cover that PrivateLibraryCover holds
// for it. Covers are asked for cards on screen only and forgotten when they leave it. Clicks,
// double clicks, drags to the sidebar and the card menu go to PrivateLibraryModel.
// GUI thread only.

#include "app/privateviews/PrivateLibraryCover.h"
#include "app/privateviews/PrivateLibraryModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QSet>

#include <optional>

namespace quorvel {

class LibraryMarqueeFilter;

class PrivateLibraryGrid : public QListView {
    Q_OBJECT
public:
    PrivateLibraryGrid(PrivateLibraryModel& model, PrivateLibraryCover& covers, QWidget* parent = nullptr);

    // The visible items changed (or anything a card shows).
    void reload();
    const QList<VaultItem>& shownItems() const { return m_items; }
    int columnCount() const { return m_columns; }
    // The card frame of a row, in viewport coordinates.
    QRectF cardFrame(int row) const;
    int rowAt(const QPoint& point) const;
    LibraryMarqueeFilter* marquee() const { return m_marquee; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class Rows;
    class Delegate;
    void applyLayout();
    void trackCovers();
    void showMenu(int row, const QPoint& globalPos);

    PrivateLibraryModel& m_model;
    PrivateLibraryCover& m_covers;
    Rows* m_rows;
    LibraryMarqueeFilter* m_marquee = nullptr;
    QList<QUuid> m_marqueeIDs;
    QList<VaultItem> m_items;
    QSet<QUuid> m_onScreen;
    int m_columns = 1;
    bool m_list = false;
    int m_pressRow = -1;
    QPoint m_pressPos;
    // The card whose play button is held down; it plays when the button is released over it.
    std::optional<QUuid> m_pressPlay;
};

} // namespace quorvel
