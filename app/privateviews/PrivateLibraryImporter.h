#pragma once
// The sheet that moves library videos into the private space: a label, a hint, the search, a
// list of checkable rows (or the empty text) and the button row, then one confirmation. A thin
// view over PrivateLibraryImporterModel; the host calls refresh() when the space or the
// library's entries change (entriesChanged) and unlockedChanged when the space locks.
// GUI thread only.

#include "app/privateviews/PrivateLibraryImporterModel.h"

#include <QDialog>

#include <QHash>
#include <QPair>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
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
    QListWidget* list() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* deselectAllButton() const { return m_deselectAll; }
    QPushButton* moveButton() const { return m_move; }
    // Shows the confirmation; tests answer it through DesktopServices.
    void askToConfirm();

private:
    PrivateLibraryImporterModel m_model;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_body = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_deselectAll = nullptr;
    QPushButton* m_move = nullptr;
    void rebuildRows(const QList<MediaLibraryItem>& listed);
    QList<QUuid> m_rowIDs;
    QHash<QUuid, QPair<QWidget*, QCheckBox*>> m_rows;
};

} // namespace quorvel
