/*
 * Turns the playback history into a short scrolling list of clickable network addresses. The
 * constructor lays out the divider, heading and scroll area, connects to the library's history
 * signal and builds the rows once. From then on each change runs rebuild, which filters the
 * history, compares one text key per record with the previous keys and replaces all rows only when
 * they differ. A click hands a copy of its record to the callback given at construction.
 */
#include "app/home/RecentNetworkAddressesView.h"

#include "app/home/HomeFormat.h"
#include "app/home/HomeWidgets.h"
#include "app/kit/Theme.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

RecentNetworkAddressesView::RecentNetworkAddressesView(ContinuousPlayback& library,
                                                       std::function<void(const MediaRecord&)> onSelect,
                                                       QWidget* parent)
    : QWidget(parent), m_library(&library), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("RecentNetworkAddressesView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeDivider(this));
    auto* heading = new QLabel(localized(QStringLiteral("recent_network_addresses")), this);
    heading->setFont(Theme::font(TextStyle::Body, QFont::DemiBold));
    column->addWidget(heading);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget(m_scroll);
    m_rows->setAutoFillBackground(false);
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(4);
    m_scroll->setWidget(m_rows);
    column->addWidget(m_scroll);
    connect(&library, &ContinuousPlayback::historyChanged, this, &RecentNetworkAddressesView::rebuild);
    rebuild();
}

// Filters before counting, so file records take none of the places: 20 files followed by 2
// addresses still yield both addresses, in history order.
QList<MediaRecord> RecentNetworkAddressesView::shownRecords(const QList<MediaRecord>& history)
{
    QList<MediaRecord> shown;
    for (const MediaRecord& record : history) {
        if (!record.networkAddress)
            continue;
        shown << record;
        if (shown.size() == limit)
            break;
    }
    return shown;
}

// 3 rows give 114 and 5 give exactly 190; beyond that the height stays put and the rows scroll.
int RecentNetworkAddressesView::listHeight(qsizetype count)
{
    return int(std::min<qsizetype>(count * rowHeight, maximumHeight));
}

QList<QWidget*> RecentNetworkAddressesView::rows() const
{
    QList<QWidget*> found;
    for (int i = 0; i < m_rowLayout->count(); ++i) {
        if (QWidget* widget = m_rowLayout->itemAt(i)->widget())
            found << widget;
    }
    return found;
}

void RecentNetworkAddressesView::rebuild()
{
    if (!m_library)
        return;
    const QList<MediaRecord> shown = shownRecords(m_library->history());
    QList<QString> ids;
    // The key joins the id with what the row displays; U+001F keeps neighbouring parts from
    // running together.
    for (const MediaRecord& record : shown)
        ids << record.id + QChar(0x1f) + record.name + QChar(0x1f) + QString::number(record.resumePosition());
    // An empty first result equals the initial empty keys, so m_built is what lets the first run
    // go on and set the height to 0.
    if (m_built && ids == m_shownIDs)
        return;
    m_built = true;
    m_shownIDs = ids;
    // The trailing stretch is taken out here too; its widget() is null, and deleting null does
    // nothing.
    while (QLayoutItem* item = m_rowLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const MediaRecord& record : shown) {
        auto* row = new HomeRowButton(m_rows);
        row->setObjectName(QStringLiteral("recentAddress"));
        row->setProperty("recordID", record.id);
        row->setAccessibleName(record.name);
        // Together with the layout's spacing of 4 this makes the 38 per row that listHeight counts
        // with.
        row->setFixedHeight(rowHeight - 4);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(10);
        line->addWidget(makeSymbolLabel(QStringLiteral("network"), 16, ThemeColor::Primary, row));
        auto* name = new ElidedLabel(record.name, Qt::ElideMiddle, row);
        name->setFont(Theme::font(TextStyle::Body));
        line->addWidget(name, 1);
        line->addSpacing(8);
        const double resume = record.resumePosition();
        if (resume > 0) {
            auto* time = new QLabel(minutesSecondsText(resume), row);
            time->setObjectName(QStringLiteral("resumeTime"));
            time->setFont(Theme::monospacedDigitFont(TextStyle::Body));
            setForeground(time, ThemeColor::Secondary);
            line->addWidget(time);
        }
        // The loop variable refers into a local list that is gone by the time of a click, so the
        // handler keeps its own copy.
        const MediaRecord chosen = record;
        connect(row, &HomeRowButton::clicked, this, [this, chosen] {
            if (m_onSelect)
                m_onSelect(chosen);
        });
        m_rowLayout->addWidget(row);
    }
    m_rowLayout->addStretch(1);
    m_scroll->setFixedHeight(listHeight(shown.size()));
    // Comes after m_shownIDs is set, so a slot that calls isEmpty gets the new answer. The first
    // emission happens inside the constructor, before an owner can connect, so the owner has to
    // ask isEmpty itself at the start.
    emit shownRecordsChanged();
}

} // namespace quorvel
