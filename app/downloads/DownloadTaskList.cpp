/*
 * Shows the jobs as rows that are reused while scrolling. A change in the coordinators is gathered
 * into one rebuild per pass of the event loop; the rebuild takes a new layout from the model, sets
 * the scroll range and then places the rows. Scrolling, resizing and showing go straight to the
 * placing step, which first rebuilds if a change is still waiting, because the layout is only good
 * for the job lists it was made from. Rows move between the hash of rows in use and two spare
 * lists, one for each kind of job.
 */
#include "app/downloads/DownloadTaskList.h"

#include "app/downloads/DownloadTaskRow.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/downloads/TorrentTaskRow.h"
#include "app/library/BandedScrollBar.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"

#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace quorvel {

namespace {

using Layout = DownloadTaskListLayout;

// Rows near the view are made ahead of it; rows twice as far away are set aside. Rows set
// aside are as many as were ever on hand at once, at most.
constexpr int aheadRows = 4;

// Rows are drawn again only when what they show changed: progress arrives many times a second.
bool sameWebsite(const DownloadTaskRowInputs& a, const DownloadTaskRowInputs& b)
{
    // Closures cannot be compared, so only the presence of a preview counts. The others are bound
    // to the job's id or to a copy of the job, so equal jobs make the old closures as good as new
    // ones.
    return a.job == b.job && a.fraction == b.fraction && a.file == b.file && a.selected == b.selected
           && bool(a.preview) == bool(b.preview);
}

bool sameTorrent(const TorrentTaskRowInputs& a, const TorrentTaskRowInputs& b)
{
    // Files count as the same when their ids match in the same order; their other fields already
    // take part through the job.
    auto ids = [](const QList<TorrentSelectedFile>& files) {
        QList<QUuid> result;
        for (const TorrentSelectedFile& file : files) {
            result << file.id;
        }
        return result;
    };
    return a.job == b.job && a.progress == b.progress && a.selected == b.selected
           && a.hasMissingFiles == b.hasMissingFiles && a.hasAvailableFiles == b.hasAvailableFiles
           && ids(a.previewFiles) == ids(b.previewFiles);
}

} // namespace

QWidget* DownloadTaskList::Row::widget() const
{
    // The two row classes have no common pointer type for the conditional, hence the cast. A Row
    // with neither pointer set gives nullptr.
    return website ? static_cast<QWidget*>(website) : torrent;
}

DownloadTaskList::DownloadTaskList(DownloadCoordinator& manager, DownloadWindowState& state,
                                   TorrentDownloadState& torrents, DownloadTaskListModel::Actions actions,
                                   QWidget* parent)
    : QAbstractScrollArea(parent), m_manager(manager), m_state(state), m_torrents(torrents),
      m_model(manager, state, torrents, std::move(actions))
{
    setObjectName(QStringLiteral("DownloadTaskList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Painted on every scroll step; drawn whole, its groove would wait on the thread pool.
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The window's background shows between the rows.
    viewport()->setBackgroundRole(QPalette::NoRole);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);

    for (auto signal : {&DownloadCoordinator::jobsChanged, &DownloadCoordinator::itemsChanged,
                        &DownloadCoordinator::fractionsChanged, &DownloadCoordinator::previewsChanged}) {
        connect(&manager, signal, this, &DownloadTaskList::scheduleRebuild);
    }
    connect(&torrents, &TorrentDownloadState::changed, this, &DownloadTaskList::scheduleRebuild);
    // A new selection is drawn at once instead of waiting for the timer, since the selected flag
    // is part of a row's inputs. The scrolling that follows is still deferred inside
    // revealSelection.
    connect(&state, &DownloadWindowState::selectedIDChanged, this, [this] {
        rebuild();
        revealSelection();
    });
    connect(&state, &DownloadWindowState::revealRequestChanged, this, &DownloadTaskList::revealSelection);
    rebuild();
}

DownloadTaskList::~DownloadTaskList() = default;

// Many signals in one pass of the event loop cost one rebuild: the first starts the timer, the
// rest return early.
void DownloadTaskList::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // The flag may be down by now, because a scroll, a selection or a reveal has already
        // rebuilt; then there is nothing left to do.
        if (m_rebuildPending) {
            rebuild();
        }
    });
}

void DownloadTaskList::rebuild()
{
    // Lowered before anything else: setting the scroll range can move the bar, which calls
    // placeRows through scrollContentsBy, and with the flag still up that would start another
    // rebuild from inside this one.
    m_rebuildPending = false;
    // The new places must be there before the range is set, as the range comes from their content
    // height.
    m_places = DownloadTaskListLayout(m_model);
    updateScrollRange();
    placeRows(true);
}

void DownloadTaskList::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    bar->setPageStep(height);
    // Content 1000 high in a viewport of 600 gives a range of 0 to 400. Content that fits gives 0
    // to 0, and the bar goes away under its as-needed policy.
    bar->setRange(0, std::max(0, m_places.contentHeight() - height));
}

// A spare row stays a child of the viewport, hidden, until placeRows takes it for another job. The
// failure display is closed first so that it does not stay open for the next job.
void DownloadTaskList::setAside(Row row)
{
    if (DownloadTaskRow* website = row.website) {
        website->setShowsFailure(false);
        website->hide();
        m_spareWebsite << website;
    } else if (TorrentTaskRow* torrent = row.torrent) {
        torrent->hide();
        m_spareTorrent << torrent;
    }
}

// Works in two passes over the wider band: the first finds the rows that keep their job and frees
// the others, the second fills the places near the view and puts every row where it belongs.
void DownloadTaskList::placeRows(bool refresh)
{
    if (m_rebuildPending) {
        // The places point into the coordinators' jobs, which changed since they were made.
        rebuild();
        return;
    }
    if (!isVisible()) {
        // Rows are made once the list shows; until then it keeps none for jobs.
        for (const Row& row : std::as_const(m_rows)) {
            setAside(row);
        }
        m_rows.clear();
        return;
    }
    const int top = verticalScrollBar()->value();
    const int height = viewport()->height();
    const int width = viewport()->width();
    const int ahead = aheadRows * (Layout::rowHeight + Layout::spacing);
    // With 4 rows ahead, a job gets a row within four strides of the view but loses it only beyond
    // eight. The gap keeps a small scroll back and forth from swapping rows at the edge.
    const auto [first, last] = m_places.rowsMeeting(top - ahead, top + height + ahead);
    const auto [keptFirst, keptLast] = m_places.rowsMeeting(top - 2 * ahead, top + height + 2 * ahead);

    // The rows that stay with their jobs; every other row is set aside first, so the rows for
    // the jobs coming near can be taken from those.
    QHash<QUuid, Row> staying;
    for (int position = keptFirst; position < keptLast; ++position) {
        const Layout::Place place = m_places.place(position);
        const auto found = m_rows.constFind(place.id());
        // A row can only serve its own kind of job, so the kind must match as well as the id. The
        // second pass relies on this when it uses the pointer that fits the place.
        if (place.isValid() && found != m_rows.constEnd() && bool(found->torrent) == bool(place.torrent)) {
            staying.insert(place.id(), *found);
            // Taking the kept rows out leaves in m_rows exactly those to be set aside, including
            // rows whose jobs are gone.
            m_rows.erase(found);
        }
    }
    for (const Row& row : std::as_const(m_rows)) {
        setAside(row);
    }
    m_rows = std::move(staying);

    for (int position = keptFirst; position < keptLast; ++position) {
        const Layout::Place place = m_places.place(position);
        if (!place.isValid()) {
            continue;
        }
        const QUuid id = place.id();
        auto found = m_rows.find(id);
        const bool near = position >= first && position < last;
        if (found == m_rows.end()) {
            // In the outer band a job keeps a row it has, but gets no new one.
            if (!near) {
                continue;
            }
            Row row;
            if (place.torrent) {
                TorrentTaskRowInputs inputs = m_model.torrentRow(*place.torrent);
                if (!m_spareTorrent.isEmpty()) {
                    row.torrent = m_spareTorrent.takeLast();
                    row.torrent->setInputs(std::move(inputs));
                } else {
                    row.torrent = new TorrentTaskRow(std::move(inputs), viewport());
                }
            } else {
                DownloadTaskRowInputs inputs = m_model.websiteRow(*place.website);
                if (!m_spareWebsite.isEmpty()) {
                    row.website = m_spareWebsite.takeLast();
                    row.website->setInputs(std::move(inputs));
                } else {
                    // The viewport becomes the parent and thereby owns the row; the row lists hold
                    // plain pointers and delete nothing.
                    row.website = new DownloadTaskRow(std::move(inputs), viewport());
                }
            }
            found = m_rows.insert(id, row);
        } else if (refresh) {
            if (place.torrent) {
                TorrentTaskRowInputs inputs = m_model.torrentRow(*place.torrent);
                if (!sameTorrent(found->torrent->inputs(), inputs)) {
                    found->torrent->setInputs(std::move(inputs));
                }
            } else {
                DownloadTaskRowInputs inputs = m_model.websiteRow(*place.website);
                if (!sameWebsite(found->website->inputs(), inputs)) {
                    found->website->setInputs(std::move(inputs));
                }
            }
        }
        QWidget* widget = found->widget();
        // Set on kept rows too, since a job can change section while its row stays, for example
        // from active to finished.
        widget->setProperty("group", DownloadTaskListModel::rawValue(place.group));
        // Content coordinates become viewport coordinates by taking off the scroll value. If rows
        // were 100 high, position 2 would have its top at 16 + 2 * 108 = 232, and at scroll value
        // 200 the row would sit at 32.
        widget->setGeometry(Layout::inset, m_places.rowTop(position) - top, width - 2 * Layout::inset,
                            Layout::rowHeight);
        // Shown only after it has its geometry, so a reused row does not appear at its former
        // place first.
        if (widget->isHidden()) {
            widget->show();
        }
    }
}

QList<QWidget*> DownloadTaskList::rows() const
{
    QList<QWidget*> result;
    result.reserve(m_rows.size());
    for (const Row& row : m_rows) {
        result << row.widget();
    }
    // The hash has no order of its own, so the order shown is recovered from the vertical
    // positions.
    std::sort(result.begin(), result.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return result;
}

QWidget* DownloadTaskList::row(const QUuid& id) const
{
    const auto found = m_rows.constFind(id);
    return found == m_rows.constEnd() ? nullptr : found->widget();
}

void DownloadTaskList::ensureVisible(const QRect& rect, int margin)
{
    QScrollBar* bar = verticalScrollBar();
    const int top = bar->value();
    const int height = viewport()->height();
    // A rectangle already in full view causes no scrolling, even if its margin is cut off.
    if (rect.top() >= top && rect.bottom() < top + height) {
        return;
    }
    const QRect wanted = rect.adjusted(0, -margin, 0, margin);
    if (wanted.height() > height) {
        // Too tall to fit with its margin, so its centre goes to the centre of the view.
        bar->setValue(wanted.center().y() - height / 2);
    } else if (wanted.bottom() >= top + height) {
        // QRect::bottom() is the last line inside the rectangle, hence the + 1. With a viewport of
        // 600 at 0, a row from 700 to 799 and a margin of 16, the wanted bottom is 815 and the bar
        // goes to 216, showing 216 to 815.
        bar->setValue(wanted.bottom() - height + 1);
    } else if (wanted.top() < top) {
        bar->setValue(wanted.top());
    }
}

void DownloadTaskList::revealSelection()
{
    const std::optional<QUuid> selected = m_state.selectedID();
    if (!selected) {
        return;
    }
    QPointer<DownloadTaskList> self(this);
    const QUuid id = *selected;
    // After the jobs that announced themselves with the selection are in the list.
    QTimer::singleShot(0, this, [self, id] {
        if (!self) {
            return;
        }
        // The positions must include jobs announced in the same pass, or a newly added job would
        // not be found.
        if (self->m_rebuildPending) {
            self->rebuild();
        }
        // A selected id without a job in the list has no position, and the view stays where it is.
        if (const std::optional<int> position = self->m_places.position(id)) {
            const QRect place(Layout::inset, self->m_places.rowTop(*position), self->viewport()->width(),
                              Layout::rowHeight);
            self->ensureVisible(place, Layout::inset);
        }
    });
}

void DownloadTaskList::scrollContentsBy(int dx, int dy)
{
    // Moves the rows on hand and copies what they showed; only the rows coming in are drawn.
    viewport()->scroll(dx, dy);
    // The bar already has its new value here, so rows that moved with the viewport are given the
    // geometry they now have, and only newly assigned rows really change.
    placeRows(false);
}

bool DownloadTaskList::focusNextPrevChild(bool next)
{
    if (!QAbstractScrollArea::focusNextPrevChild(next)) {
        return false;
    }
    // The keyboard went to a control of a row: bring it into view, as far as a scroll area would.
    if (QWidget* focused = focusWidget(); focused && viewport()->isAncestorOf(focused)) {
        // Adding the scroll value turns the viewport position into the content coordinates that
        // ensureVisible expects.
        const QPoint at = focused->mapTo(viewport(), QPoint(0, 0)) + QPoint(0, verticalScrollBar()->value());
        ensureVisible(QRect(at, focused->size()), 50);
    }
    return true;
}

void DownloadTaskList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Comes before the placing, because a taller viewport can shrink the range and so pull back
    // the scroll value that placeRows reads.
    updateScrollRange();
    placeRows(false);
}

void DownloadTaskList::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    updateScrollRange();
    // No rows are made while the list is hidden, so this is where they first appear; rows kept
    // from an earlier showing get current inputs.
    placeRows(true);
    // Only the first showing scrolls to the selection; later ones keep the user's scroll position.
    if (!m_shownOnce) {
        m_shownOnce = true;
        revealSelection();
    }
}

} // namespace quorvel
