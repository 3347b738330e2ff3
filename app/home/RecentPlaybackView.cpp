/*
 * Shows the head of the playback history as large rows under a heading with a button for the full
 * history. The constructor builds the fixed parts once and then fills the list through rebuild,
 * which also runs on each history change. To avoid needless widget churn, rebuild compares a key
 * per record with the keys of the last build and stops when they match. A click on a row goes
 * through the static activate, which picks the library call by the kind of record; the heading's
 * button only runs the callback from the constructor.
 */
#include "app/home/RecentPlaybackView.h"

#include "app/home/HomeFormat.h"
#include "app/home/HomeWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {
// The 48 x 44 tile behind a row's symbol.
class IconTile final : public QWidget {
public:
    // The tile handles no mouse events, so by Qt's default a press on it passes up to the row
    // button that holds it.
    IconTile(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(48, 44);
        // Reads the member because the parameter has already been moved from.
        setProperty("symbolName", m_symbol);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::white(0.05));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        Symbols::paint(painter, QRectF(rect()), m_symbol, Theme::color(ThemeColor::Secondary), 20);
    }

private:
    QString m_symbol;
};
} // namespace

// The library is held through a QPointer, which turns null if the library is destroyed first;
// rebuild and the click handlers test it before use.
RecentPlaybackView::RecentPlaybackView(ContinuousPlayback& library, std::function<void()> onShowHistory, QWidget* parent)
    : QWidget(parent), m_library(&library), m_onShowHistory(std::move(onShowHistory))
{
    setObjectName(QStringLiteral("RecentPlaybackView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto* heading = new QWidget(this);
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(10, 0, 10, 0);
    auto* title = new QLabel(localized(QStringLiteral("recent_playback")), heading);
    title->setFont(Theme::font(TextStyle::Headline));
    setForeground(title, ThemeColor::Primary);
    headingRow->addWidget(title);
    headingRow->addStretch(1);
    auto* more = new QPushButton(localized(QStringLiteral("welcome_more_history")), heading);
    more->setObjectName(QStringLiteral("welcome_more_history"));
    more->setAccessibleName(localized(QStringLiteral("playback_history")));
    more->setFlat(true);
    more->setFont(Theme::font(TextStyle::Callout));
    more->setCursor(Qt::PointingHandCursor);
    setForeground(more, ThemeColor::Accent);
    // An empty callback is allowed and makes the button do nothing; calling an empty std::function
    // would throw.
    connect(more, &QPushButton::clicked, this, [this] {
        if (m_onShowHistory)
            m_onShowHistory();
    });
    m_more = more;
    headingRow->addWidget(more);
    column->addWidget(heading);

    m_list = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(12);
    column->addWidget(m_list);

    // Connected before the first build; with this view as the receiver, Qt drops the connection
    // when the view is destroyed.
    connect(&library, &ContinuousPlayback::historyChanged, this, &RecentPlaybackView::rebuild);
    rebuild();
}

// Takes records from the front without sorting, so it relies on the history's own order. mid stops
// at the end of the list: a history of 2 records gives 2, an empty one gives none.
QList<MediaRecord> RecentPlaybackView::shownRecords(const QList<MediaRecord>& history)
{
    return history.mid(0, limit);
}

// Static, so a click handler needs only the library and the record, not the view. The network
// branch passes just the id, while the file branch passes the record itself as a list of one.
void RecentPlaybackView::activate(ContinuousPlayback& library, const MediaRecord& record)
{
    if (record.networkAddress) {
        library.play(record.id);
        return;
    }
    library.open({record}, false);
}

QList<QWidget*> RecentPlaybackView::rows() const
{
    QList<QWidget*> found;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        if (QWidget* widget = m_listLayout->itemAt(i)->widget())
            found << widget;
    }
    return found;
}

// Replaces all rows or none; rows are not updated in place, so pointers obtained from rows() are
// stale after a rebuild.
void RecentPlaybackView::rebuild()
{
    if (!m_library)
        return;
    const QList<MediaRecord> shown = shownRecords(m_library->history());
    QList<QString> keys;
    // The position is cut to whole seconds: going from 83.4 to 83.9 leaves the key at 83 and the
    // rows alone, while 84.0 causes a rebuild.
    for (const MediaRecord& record : shown)
        keys << record.id + QChar(0x1f) + record.name + QChar(0x1f) + QString::number(qint64(record.resumePosition()));
    // Without m_built, a first run with an empty history would already count as unchanged.
    if (m_built && keys == m_shownKeys)
        return;
    m_built = true;
    m_shownKeys = keys;
    // Each layout item and its widget are deleted separately, since deleting a layout item does
    // not delete the widget it manages.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const MediaRecord& record : shown) {
        auto* row = new HomeRowButton(m_list);
        row->setObjectName(QStringLiteral("recentPlayback"));
        row->setProperty("recordID", record.id);
        row->setToolTip(record.name);
        row->setAccessibleName(record.name);
        row->setMinimumHeight(72);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 12, 10, 12);
        line->setSpacing(12);
        line->addWidget(new IconTile(record.networkAddress ? QStringLiteral("network") : QStringLiteral("film"), row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        // This stretch and its twin below the texts keep them vertically centred when the row is
        // taller than they are.
        texts->addStretch(1);
        auto* name = new ElidedLabel(record.name, Qt::ElideMiddle, row);
        name->setObjectName(QStringLiteral("name"));
        name->setMaximumLines(2);
        name->setFont(Theme::font(TextStyle::Callout, QFont::Medium));
        texts->addWidget(name);
        const double resume = record.resumePosition();
        // With a position of 0 there is no resume line, and the name stands alone between the two
        // stretches.
        if (resume > 0) {
            auto* resumeLine = new QHBoxLayout;
            resumeLine->setSpacing(5);
            auto* label = new QLabel(localized(QStringLiteral("resume_playback")), row);
            label->setFont(Theme::font(TextStyle::Caption));
            setForeground(label, ThemeColor::Secondary);
            auto* time = new QLabel(hoursMinutesSecondsText(resume), row);
            time->setObjectName(QStringLiteral("resumeTime"));
            time->setFont(Theme::monospacedDigitFont(TextStyle::Caption));
            setForeground(time, ThemeColor::Secondary);
            resumeLine->addWidget(label);
            resumeLine->addWidget(time);
            resumeLine->addStretch(1);
            texts->addLayout(resumeLine);
        }
        texts->addStretch(1);
        line->addLayout(texts, 1);
        auto* play = makeSymbolLabel(QStringLiteral("play.fill"), 11, ThemeColor::Tertiary, row);
        line->addWidget(play);
        // The handler captures a guarded pointer and a copy of the record, so it depends neither
        // on the library outliving the view nor on the local list being walked here.
        QPointer<ContinuousPlayback> library = m_library;
        const MediaRecord chosen = record;
        connect(row, &HomeRowButton::clicked, this, [library, chosen] {
            if (library)
                activate(*library, chosen);
        });
        m_listLayout->addWidget(row);
    }
}

} // namespace quorvel
