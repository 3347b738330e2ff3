/*
 * Decides what one queue or history record shows and carries out its click and its menu actions.
 * menuItems is the one place that says what is allowed: makeMenu turns its list into actions, and
 * perform looks the key up in a newly made list before acting. The row changes no list itself; it
 * passes the record or its id to the model or the library. It holds references to both and must
 * not outlive them, which is why menu actions build a new row from guarded pointers.
 */
#include "app/home/PlaybackLibraryRow.h"

#include "app/home/HomeFormat.h"
#include "app/kit/Symbols.h"
#include "app/player/PlayerModel.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QMenu>
#include <QPointer>

namespace quorvel {

// The record is the row's own copy, so its id and name stay valid even while an action makes the
// library change its lists.
PlaybackLibraryRow::PlaybackLibraryRow(PlayerModel& model, MediaRecord record, bool isCurrent, bool isHistory,
                                       ContinuousPlayback& library)
    : m_model(model), m_record(std::move(record)), m_isCurrent(isCurrent), m_isHistory(isHistory), m_library(library)
{
}

QString PlaybackLibraryRow::iconName() const
{
    // Being current wins over the kind of record: an open network record shows the play symbol,
    // not the network one.
    if (m_isCurrent)
        return QStringLiteral("play.fill");
    return m_record.isNetwork() ? QStringLiteral("network") : QStringLiteral("play.rectangle");
}

ThemeColor PlaybackLibraryRow::iconColor() const
{
    return m_isCurrent ? ThemeColor::Accent : ThemeColor::Secondary;
}

std::optional<QString> PlaybackLibraryRow::resumeText() const
{
    const double position = m_record.resumePosition();
    // Written as a negated test so that a NaN position is refused too; `position <= 0` would let
    // it through.
    if (!m_isHistory || !(position > 0))
        return std::nullopt;
    return minutesSecondsText(position);
}

std::optional<QString> PlaybackLibraryRow::dateText() const
{
    // The order matters: the optional is tested before it is dereferenced, and a date that is
    // present but invalid still gives no text.
    if (!m_isHistory || !m_record.lastPlayed || !m_record.lastPlayed->isValid())
        return std::nullopt;
    return playedDateText(*m_record.lastPlayed);
}

QList<PlaybackLibraryRow::MenuItem> PlaybackLibraryRow::menuItems() const
{
    QList<MenuItem> items;
    if (m_record.isNetwork())
        items << MenuItem{QStringLiteral("update_network_address")};
    if (m_isHistory) {
        items << MenuItem{QStringLiteral("queue_add")} << MenuItem{QStringLiteral("queue_play_next")} << MenuItem{}
              << MenuItem{QStringLiteral("remove_history"), true, true};
        return items;
    }
    // Place is judged by id against the live queue. In a queue A, B, C, A cannot move up and C
    // cannot move down; a lone record can do neither. The isEmpty tests come first because first()
    // and last() need a non-empty list.
    const QList<MediaRecord>& queue = m_library.queue();
    const bool first = !queue.isEmpty() && queue.first().id == m_record.id;
    const bool last = !queue.isEmpty() && queue.last().id == m_record.id;
    // The current record keeps its place in the queue: its remove item is shown but disabled.
    items << MenuItem{QStringLiteral("move_up"), !first} << MenuItem{QStringLiteral("move_down"), !last} << MenuItem{}
          << MenuItem{QStringLiteral("remove_queue"), !m_isCurrent};
    return items;
}

QMenu* PlaybackLibraryRow::makeMenu(QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(localized(QStringLiteral("item_actions")));
    QPointer<PlayerModel> model(&m_model);
    QPointer<ContinuousPlayback> library(&m_library);
    for (const MenuItem& item : menuItems()) {
        if (item.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(localized(item.key));
        action->setObjectName(item.key);
        action->setEnabled(item.enabled);
        if (item.destructive)
            action->setProperty("destructive", true);
        // Copies are captured instead of `this`, because the row is usually a temporary that is
        // gone long before the menu closes. The action then builds an equal row, provided the
        // model and the library still exist.
        const MediaRecord record = m_record;
        const bool isCurrent = m_isCurrent;
        const bool isHistory = m_isHistory;
        const QString key = item.key;
        QObject::connect(action, &QAction::triggered, menu, [model, library, record, isCurrent, isHistory, key] {
            if (model && library)
                PlaybackLibraryRow(*model, record, isCurrent, isHistory, *library).perform(key);
        });
    }
    return menu;
}

void PlaybackLibraryRow::activate() const
{
    if (m_isHistory) {
        // The hook may be unset, and then a click on a history row does nothing.
        if (m_model.playHistoryRecord)
            m_model.playHistoryRecord(m_record);
        return;
    }
    m_library.play(m_record.id);
}

void PlaybackLibraryRow::perform(const QString& key) const
{
    // The list is made again because the queue may have changed while the menu was open. If the
    // record has since become the first, move_up is now disabled and the call ends here.
    bool enabled = false;
    for (const MenuItem& item : menuItems())
        enabled = enabled || (item.key == key && item.enabled);
    if (!enabled)
        return;
    if (key == QLatin1String("update_network_address")) {
        // Set before the sheet is shown, because the sheet reads this record when it appears to
        // fill in the address and choose its title.
        m_model.setNetworkRecordToReplace(m_record);
        m_model.setShowsNetworkAddress(true);
    } else if (key == QLatin1String("queue_add") || key == QLatin1String("queue_play_next")) {
        if (m_model.enqueueHistoryRecord)
            m_model.enqueueHistoryRecord(m_record, key == QLatin1String("queue_add")
                                                       ? ContinuousPlayback::QueuePlacement::end
                                                       : ContinuousPlayback::QueuePlacement::next);
    } else if (key == QLatin1String("remove_history")) {
        m_library.removeHistory(m_record.id);
    } else if (key == QLatin1String("move_up")) {
        m_library.move(m_record.id, -1);
    } else if (key == QLatin1String("move_down")) {
        m_library.move(m_record.id, 1);
    } else if (key == QLatin1String("remove_queue")) {
        m_library.removeFromQueue(m_record.id);
    }
}

} // namespace quorvel
