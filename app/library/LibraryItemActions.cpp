/*
 * Carries out changes to library items and groups and holds the state of the dialogs around them.
 * A request method stores what is being asked about and emits a signal; the matching confirm,
 * perform or dismiss method later uses or clears that state. Failures caught here become a key
 * that showError publishes, while saveGroup and renameItem let exceptions reach their caller.
 * Service errors and import reports come in through queued connections.
 */
#include "app/library/LibraryItemActions.h"

#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowState.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "platform/Strings.h"

namespace quorvel {

namespace {

// Rethrows the stored exception so that its type can be matched: a LibraryFailure yields its own
// code, anything else the fallback. The pointer must not be null, which holds when it comes from
// std::current_exception() inside a catch block.
QString keyOf(const std::exception_ptr& failure, const QString& fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryFailure& libraryFailure) {
        return libraryFailure.code();
    } catch (...) {
        return fallback;
    }
}

} // namespace

LibraryItemActions::LibraryItemActions(LibraryContentModel& content, QObject* parent)
    : QObject(parent), m_content(content)
{
    // Queued: a failure reported in the middle of another action shows once that action is done.
    connect(&content.service(), &MediaLibraryService::errorCodeChanged, this, &LibraryItemActions::serviceErrorChanged,
            Qt::QueuedConnection);
    connect(&content.state(), &LibraryWindowState::importReportChanged, this, &LibraryItemActions::importReportChanged,
            Qt::QueuedConnection);
}

void LibraryItemActions::showError(const QString& key)
{
    m_error = key;
    m_showsError = true;
    emit errorRequested();
}

void LibraryItemActions::serviceErrorChanged()
{
    // The code is read on delivery, not when the signal was sent. Two changes queued together
    // therefore show one alert, for the latest code, and the second call finds none and returns.
    const std::optional<QString> code = m_content.service().errorCode();
    if (!code) {
        return;
    }
    // Reset at once, so the same key reported again shows again.
    m_content.service().setErrorCode(std::nullopt);
    showError(*code);
}

void LibraryItemActions::importReportChanged()
{
    // Follows the report both ways: a call that finds the report gone only lowers the flag and
    // emits nothing.
    m_showsImportReport = m_content.state().importReport().has_value();
    if (m_showsImportReport) {
        emit importReportRequested();
    }
}

void LibraryItemActions::dismissError() { m_showsError = false; }

void LibraryItemActions::dismissImportReport()
{
    m_showsImportReport = false;
    m_content.state().setImportReport(std::nullopt);
}

QString LibraryItemActions::errorMessage() const { return localized(m_error, QStringLiteral("Downloads")); }

// MARK: group editor

void LibraryItemActions::requestCreate()
{
    // Each request gets a new id, so two openings of the editor differ even when they concern the
    // same group.
    m_groupEditor = GroupEditorRequest{QUuid::createUuid(), std::nullopt};
    emit groupEditorChanged();
}

void LibraryItemActions::requestEdit(const LibraryGroup& group)
{
    m_groupEditor = GroupEditorRequest{QUuid::createUuid(), group};
    emit groupEditorChanged();
}

void LibraryItemActions::dismissGroupEditor()
{
    // Emits only if a request was open, so a listener that dismisses again in response does not
    // loop.
    if (m_groupEditor) {
        m_groupEditor.reset();
        emit groupEditorChanged();
    }
}

// The request decides the path: with a group, that group is updated and the selection stays;
// without one, a new group is created and selected and the search is emptied. An exception from
// createGroup leaves before the selection and search are touched.
void LibraryItemActions::saveGroup(const QString& name, LibraryGroup::Icon icon, const GroupEditorRequest& request)
{
    LibraryGroupStore& store = m_content.groups();
    if (request.group) {
        store.updateGroup(request.group->id, name, icon);
        return;
    }
    const QUuid created = store.createGroup(name, icon);
    // The sidebar's own value, not its binding: a downloads page that shows stays.
    m_content.setSelection(LibrarySidebarSelection::group(created));
    m_content.setSearch(QString());
}

// MARK: group removal

void LibraryItemActions::requestGroupRemoval(const LibraryGroup& group)
{
    LibraryGroupStore& store = m_content.groups();
    if (!store.isAvailable() || !m_content.service().isReady()) {
        return;
    }
    // The first entry found in the group is enough to ask for confirmation. A group without
    // entries is removed at once, with no question.
    for (const MediaLibraryItem& item : m_content.service().entries()) {
        if (store.groupID(item.id) == group.id) {
            m_removingGroup = group;
            m_showsGroupRemoval = true;
            emit groupRemovalRequested();
            return;
        }
    }
    performGroupRemoval(group);
}

// Lowers only the flag; removingGroup() still answers the last group asked about.
void LibraryItemActions::dismissGroupRemoval() { m_showsGroupRemoval = false; }

void LibraryItemActions::performGroupRemoval(const LibraryGroup& group)
{
    // The removal replaces the store's list, which `group` may point into.
    const QUuid id = group.id;
    try {
        m_content.groups().removeGroup(id);
    } catch (...) {
        showError(keyOf(std::current_exception(), QStringLiteral("download_storage_error")));
        return;
    }
    // Reached only after a successful removal. A selection on any other group stays as it is.
    if (m_content.selection() == LibrarySidebarSelection::group(id)) {
        m_content.setSelection(LibrarySidebarSelection::ungrouped());
    }
}

// MARK: moves and order

bool LibraryItemActions::moveItems(const QSet<QUuid>& ids, const std::optional<QUuid>& group)
{
    if (ids.isEmpty()) {
        return false;
    }
    QSet<QUuid> known;
    for (const MediaLibraryItem& item : m_content.service().entries()) {
        known.insert(item.id);
    }
    // Every id is checked before the store is called, so one unknown id among five means that none
    // of them moves.
    for (const QUuid& id : ids) {
        if (!known.contains(id)) {
            return false;
        }
    }
    try {
        m_content.groups().move(ids, group);
    } catch (...) {
        showError(keyOf(std::current_exception(), QStringLiteral("library_group_storage_error")));
        return false;
    }
    return true;
}

// Hands the ids straight to the store, without the check against the entries that moveItems makes,
// and reports a failure only through the alert.
void LibraryItemActions::cardMove(const QSet<QUuid>& actionIDs, const std::optional<QUuid>& group)
{
    try {
        m_content.groups().move(actionIDs, group);
    } catch (...) {
        showError(keyOf(std::current_exception(), QStringLiteral("download_storage_error")));
    }
}

bool LibraryItemActions::applyGroupOrder(const QList<QUuid>& order)
{
    try {
        m_content.groups().reorderGroups(order);
    } catch (...) {
        // All exceptions show this one key, even a LibraryFailure with a code of its own.
        showError(QStringLiteral("library_group_storage_error"));
        return false;
    }
    return true;
}

// MARK: deletion

void LibraryItemActions::requestDelete(const QSet<QUuid>& actionIDs)
{
    // Keeps the items themselves, so the dialog texts and the later deletion work from the same
    // list. If visibleItems returns nothing for the ids, no question is asked.
    m_deleting = m_content.visibleItems(actionIDs);
    m_showsDelete = !m_deleting.isEmpty();
    if (m_showsDelete) {
        emit deleteRequested();
    }
}

void LibraryItemActions::cancelDelete()
{
    m_showsDelete = false;
    m_deleting.clear();
}

void LibraryItemActions::confirmDelete()
{
    m_showsDelete = false;
    try {
        deleteConfirmed();
    } catch (...) {
        // Cleared before showError, so whoever handles errorRequested already sees no deletion
        // pending.
        m_deleting.clear();
        showError(keyOf(std::current_exception(), QStringLiteral("download_storage_error")));
        return;
    }
    m_deleting.clear();
}

void LibraryItemActions::deleteConfirmed()
{
    // A copy, because a hook that leads back to cancelDelete would clear m_deleting during the
    // loop.
    const QList<MediaLibraryItem> items = m_deleting;
    for (const MediaLibraryItem& item : items) {
        // Items in the exporting set are passed over without an error, whereas a refusal by
        // canModify ends the loop. With A, B and C pending and B refused, A is already deleted and
        // C is kept.
        if (m_content.state().exporting().contains(item.id)) {
            continue;
        }
        LibraryHooks& extras = m_content.extras();
        if (extras.canModify && !extras.canModify(QSet<QUuid>{item.id})) {
            throw LibraryFailure(QStringLiteral("private_item_busy"));
        }
        // The hook replaces the service's own deletion; the two never both run for an item.
        if (extras.deleteItem) {
            extras.deleteItem(item);
        } else {
            m_content.service().deleteItem(item.id);
        }
    }
}

QString LibraryItemActions::deleteTitle() const
{
    // Zero and one share the singular title; from two on, the count is put into the text.
    if (m_deleting.size() < 2) {
        return localized(QStringLiteral("download_delete_title"), QStringLiteral("Downloads"));
    }
    return localized(QStringLiteral("library_delete_count")).arg(m_deleting.size());
}

QString LibraryItemActions::deleteMessage() const
{
    // Any count other than one, zero included, gets the general text instead of a name.
    if (m_deleting.size() == 1) {
        return m_deleting.first().name;
    }
    return localized(QStringLiteral("library_delete_files_message"));
}

// MARK: rename

void LibraryItemActions::requestRename(const MediaLibraryItem& item)
{
    m_renamingVideo = item;
    emit renamingVideoChanged();
}

void LibraryItemActions::dismissRename()
{
    if (m_renamingVideo) {
        m_renamingVideo.reset();
        emit renamingVideoChanged();
    }
}

void LibraryItemActions::renameItem(const QString& name, const MediaLibraryItem& item)
{
    LibraryHooks& extras = m_content.extras();
    // Without a canModify hook the rename goes ahead. A refusal throws before the service is
    // called.
    if (extras.canModify && !extras.canModify(QSet<QUuid>{item.id})) {
        throw LibraryFailure(QStringLiteral("private_item_busy"));
    }
    m_content.service().rename(item.id, name);
}

} // namespace quorvel
