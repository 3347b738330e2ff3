#pragma once
// Everything of the library content that changes the library or asks the user first: deleting
// videos after a confirmation, renaming, creating, editing and removing groups, moving videos
// between groups, storing a group order, and the alerts that report failures and imports.
// Widget-free: the view presents what it publishes and forwards the answers. GUI thread only.

#include "data/LibraryGroup.h"
#include "data/MediaLibraryItem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

class LibraryContentModel;

// One presentation of the group editor: none to create a group, else the group to edit.
struct GroupEditorRequest {
    QUuid id;
    std::optional<LibraryGroup> group;
};

class LibraryItemActions : public QObject {
    Q_OBJECT
public:
    explicit LibraryItemActions(LibraryContentModel& content, QObject* parent = nullptr);

    // Presentation state.
    const QList<MediaLibraryItem>& deleting() const { return m_deleting; }
    bool showsDelete() const { return m_showsDelete; }
    QString error() const { return m_error; }
    bool showsError() const { return m_showsError; }
    bool showsImportReport() const { return m_showsImportReport; }
    const std::optional<GroupEditorRequest>& groupEditor() const { return m_groupEditor; }
    const std::optional<MediaLibraryItem>& renamingVideo() const { return m_renamingVideo; }
    const std::optional<LibraryGroup>& removingGroup() const { return m_removingGroup; }
    bool showsGroupRemoval() const { return m_showsGroupRemoval; }

    // Group editor.
    void requestCreate();
    void requestEdit(const LibraryGroup& group);
    // Throws the store's failure back to the editor.
    void saveGroup(const QString& name, LibraryGroup::Icon icon, const GroupEditorRequest& request);
    void dismissGroupEditor();

    // Group removal.
    void requestGroupRemoval(const LibraryGroup& group);
    void performGroupRemoval(const LibraryGroup& group);
    void dismissGroupRemoval();

    // Moves and order.
    bool moveItems(const QSet<QUuid>& ids, const std::optional<QUuid>& group);
    void cardMove(const QSet<QUuid>& actionIDs, const std::optional<QUuid>& group);
    bool applyGroupOrder(const QList<QUuid>& order);

    // Deletion.
    void requestDelete(const QSet<QUuid>& actionIDs);
    void confirmDelete();
    void cancelDelete();
    // The loop itself; throws the first failure.
    void deleteConfirmed();

    // Rename.
    void requestRename(const MediaLibraryItem& item);
    // Throws the failure back to the editor.
    void renameItem(const QString& name, const MediaLibraryItem& item);
    void dismissRename();

    // Alerts.
    void dismissError();
    void dismissImportReport();
    QString deleteTitle() const;
    QString deleteMessage() const;
    QString errorMessage() const;

signals:
    void deleteRequested();
    void errorRequested();
    void importReportRequested();
    void groupRemovalRequested();
    void groupEditorChanged();
    void renamingVideoChanged();

private:
    void showError(const QString& key);
    void serviceErrorChanged();
    void importReportChanged();

    LibraryContentModel& m_content;
    QList<MediaLibraryItem> m_deleting;
    bool m_showsDelete = false;
    QString m_error = QStringLiteral("library_operation_error");
    bool m_showsError = false;
    bool m_showsImportReport = false;
    std::optional<GroupEditorRequest> m_groupEditor;
    std::optional<MediaLibraryItem> m_renamingVideo;
    std::optional<LibraryGroup> m_removingGroup;
    bool m_showsGroupRemoval = false;
};

} // namespace quorvel
