#pragma once
// The sheet that moves library videos into the private space: a label, a hint, the search, a
// list of checkable rows (or the empty text) and the button row, then one confirmation. A thin
// view over PrivateLibraryImporterModel; the host calls refresh() when the space or the
// library's entries change (entriesChanged) and unlockedChanged when the space locks. The list
// is one recycled item view, so a library of any size opens and ticks at once: a row is painted,
// and asked whether it may move, only while it is on screen. GUI thread only.

#include "app/privateviews/PrivateLibraryImporterModel.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace quorvel {

class PrivateLibraryImporter : public QDialog {
    Q_OBJECT
public:
    PrivateLibraryImporter(PrivateSpaceAccess space, QWidget* parent = nullptr);

    PrivateLibraryImporterModel& model() { return m_model; }
    void refresh();
    void entriesChanged() { m_model.entriesChanged(); }
    void unlockedChanged(bool unlocked) { m_model.unlockedChanged(unlocked); }

    QLineEdit* searchField() const { return m_search; }
    // One row per listed video; a click on a row that may move (or is ticked) toggles it.
    QListView* list() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* deselectAllButton() const { return m_deselectAll; }
    QPushButton* moveButton() const { return m_move; }
    // Shows the confirmation; tests answer it through DesktopServices.
    void askToConfirm();

private:
    class Rows;
    class RowDelegate;

    PrivateLibraryImporterModel m_model;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_body = nullptr;
    QListView* m_list = nullptr;
    Rows* m_rows = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_deselectAll = nullptr;
    QPushButton* m_move = nullptr;
};

} // namespace quorvel
