#pragma once
// The library window's history page: the main player's playback history, newest first, with a
// thumbnail, the name, the day last played and the resume position; rows play, enqueue and
// remove their record, and a header button clears the whole history after a confirmation.
// The rows are one recycled list view over LibraryHistoryModel, painted by a delegate; the
// page follows the history only while it is shown.

#include "data/MediaRecord.h"

#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QMenu;

namespace quorvel {

class ContinuousPlayback;
class LibraryHistoryModel;
class LibraryPlayer;
class MediaLibraryService;

class LibraryHistoryView : public QWidget {
    Q_OBJECT
public:
    LibraryHistoryView(LibraryPlayer& model, ContinuousPlayback& library, MediaLibraryService& media,
                          std::function<void(const MediaRecord&)> play, QWidget* parent = nullptr);
    ~LibraryHistoryView() override;

    LibraryHistoryModel& historyModel() const { return *m_model; }
    QListView* listView() const;
    QAbstractButton* clearButton() const { return m_clear; }
    QWidget* emptyLabel() const { return m_empty; }
    int rowCount() const;

    // The parts of a row that take clicks, in the list's viewport.
    enum class Part { play, actions, remove };
    QRect partRect(int row, Part part) const;
    // The queue menu of a row, as its actions button and its context menu build it (caller
    // owns it).
    QMenu* makeRowMenu(int row, QWidget* parent);

    // The header's clear button: asks first.
    void askToClear();

    // What draws a record's thumbnail (the home module's history thumbnail, installed by the
    // shell); without one, a plain cover from the cover-frame cache. The page keeps the
    // widget off screen for as long as its row is shown with the same record and file, and
    // paints what it draws; `changed` tells the page that the picture changed.
    using ThumbnailMaker = std::function<QWidget*(const MediaRecord& record, std::optional<QUrl> managedURL,
                                                  QWidget* parent, std::function<void()> changed)>;
    static void setThumbnailMaker(ThumbnailMaker maker);
    // How many thumbnails the page holds now.
    int thumbnailCount() const { return int(m_thumbnails.size()); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class List;
    class Delegate;
    friend class List;
    friend class Delegate;

    struct Thumbnail {
        QString id;
        QByteArray bookmark;
        std::optional<QUrl> url;
        QPointer<QWidget> widget;
        QPixmap picture;
        bool stale = true;
    };

    void refresh();
    // The picture of a row's thumbnail, made (and its load started) when first needed.
    const QPixmap& thumbnail(int row);
    void beginPaint();
    void endPaint();

    LibraryHistoryModel* m_model = nullptr;
    QAbstractButton* m_clear = nullptr;
    QWidget* m_empty = nullptr;
    List* m_list = nullptr;
    // Holds the thumbnail widgets, never shown.
    QWidget* m_offscreen = nullptr;
    QHash<QString, Thumbnail> m_thumbnails;
    QSet<QString> m_painted;
};

} // namespace quorvel
