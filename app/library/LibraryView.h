#pragma once
// The whole content of the media-library window: the import strip, the sidebar beside the
// content column (header with title and view controls, then the videos, the history page or a
// page another window plugs in), the empty states, the file-drop overlay and the cover shown
// while the library is not ready. A thin widget over LibraryContentModel.

#include "app/library/LibraryViewActions.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QAbstractButton;

namespace quorvel {

class LibraryContentModel;
class LibraryGroupEditor;
class LibraryItemActions;
class LibraryMarqueeFilter;
class LibrarySidebar;
class LibraryVideoNameEditor;
class LibraryPlayer;
class LibraryVideoView;
class LibraryViewControls;
class LibraryHistoryView;

class LibraryView : public QWidget {
    Q_OBJECT
public:
    LibraryView(LibraryContentModel& model, LibraryPlayer* playback, LibraryViewActions actions,
                   QWidget* parent = nullptr);

    LibraryContentModel& model() const { return m_model; }
    LibraryVideoView* videoView() const { return m_videos; }
    LibraryViewControls* controls() const { return m_controls; }
    LibraryHistoryView* historyView() const { return m_history; }
    LibrarySidebar* sidebar() const { return m_sidebar; }
    LibraryItemActions& itemActions() const { return *m_itemActions; }
    LibraryMarqueeFilter* marquee() const { return m_marquee; }
    // The sheets while they are shown.
    LibraryGroupEditor* groupEditorSheet() const;
    LibraryVideoNameEditor* renameSheet() const;
    QWidget* importStrip() const { return m_strip; }
    QWidget* dropOverlay() const { return m_dropOverlay; }
    QWidget* notReadyCover() const { return m_notReady; }
    QWidget* emptyState() const { return m_empty; }
    QLabel* titleLabel() const { return m_title; }
    // The page the column shows now (the empty state's object name tells which one).
    QWidget* currentPage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showError();
    void showImportReport();
    void showDelete();
    void showGroupRemoval();
    void presentGroupEditor();
    void presentRename();
    void refreshSidebar();
    void refreshStrip();
    void refreshEmptyState();
    void placeOverlays();

    LibraryContentModel& m_model;
    LibraryPlayer* m_playback;
    LibraryViewActions m_actions;

    QWidget* m_body = nullptr;
    QWidget* m_strip = nullptr;
    QLabel* m_stripText = nullptr;
    LibraryItemActions* m_itemActions = nullptr;
    LibraryMarqueeFilter* m_marquee = nullptr;
    QList<QUuid> m_marqueeIDs;
    QString m_marqueeLayout;
    LibrarySidebar* m_sidebar = nullptr;
    QPointer<LibraryGroupEditor> m_groupSheet;
    QPointer<LibraryVideoNameEditor> m_renameSheet;
    QWidget* m_column = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_groupNotice = nullptr;
    LibraryViewControls* m_controls = nullptr;
    QStackedWidget* m_pages = nullptr;
    LibraryVideoView* m_videos = nullptr;
    QWidget* m_empty = nullptr;
    LibraryHistoryView* m_history = nullptr;
    QWidget* m_detailHolder = nullptr;
    QPointer<QWidget> m_detail;
    QPointer<QWidget> m_custom;
    QPointer<QWidget> m_overlay;
    QWidget* m_dropOverlay = nullptr;
    QWidget* m_notReady = nullptr;
};

} // namespace quorvel
