/*
 * Builds the search field, the grid/list switch and the sort menu, and keeps them in step with
 * values held elsewhere. A user's choice goes out through a binding's set(), and refresh() then
 * reads the getters back, so what is shown is what the host accepted rather than what was clicked.
 * The constructor ends with refresh(), which touches the widgets of all three groups, so they must
 * exist by then. The event filter reports the field's focus to its binding; in the other direction
 * refresh() only takes focus away.
 */
#include "app/library/LibraryViewControls.h"

#include "app/kit/IconButton.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "platform/Strings.h"

#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {

// The search field's rounded, filled background.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, Theme::white(0.06));
    }
};

// The symbolName property keeps the name readable from outside, which the painted picture alone
// would not allow.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(16, 16);
        setProperty("symbolName", m_symbol);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Symbols::paint(painter, QRectF(rect()), m_symbol, Theme::color(ThemeColor::Secondary), 15);
    }

private:
    QString m_symbol;
};

} // namespace

LibraryViewControls::LibraryViewControls(Binding<QString> search, Binding<bool> searchFocused, Binding<QString> layout,
                                         Binding<MediaLibrarySort> sort, Binding<bool> sortAscending,
                                         bool layoutDisabled, QWidget* parent)
    : QWidget(parent), m_search(std::move(search)), m_searchFocused(std::move(searchFocused)),
      m_layout(std::move(layout)), m_sort(std::move(sort)), m_sortAscending(std::move(sortAscending))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    // Search field.
    auto* box = new SearchBox(this);
    box->setObjectName(QStringLiteral("LibrarySearchBox"));
    box->setFixedWidth(170);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(7, 7, 7, 7);
    boxRow->setSpacing(6);
    boxRow->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), box));
    m_field = new QLineEdit(box);
    m_field->setObjectName(QStringLiteral("library_search"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(localized(QStringLiteral("library_search")));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Lets eventFilter() watch the field's focus without a QLineEdit subclass.
    m_field->installEventFilter(this);
    boxRow->addWidget(m_field);
    row->addWidget(box);
    // textEdited comes from the user's editing and not from setText(), so the text that refresh()
    // writes does not travel back into the binding.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_search.set(text); });

    // Layout switch.
    auto* segments = new QWidget(this);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_grid = new IconButton(QStringLiteral("square.grid.2x2"), segments);
    m_grid->setObjectName(QStringLiteral("library_grid"));
    m_grid->setToolTip(localized(QStringLiteral("library_grid")));
    m_grid->setAccessibleName(localized(QStringLiteral("library_grid")));
    m_grid->setCheckable(true);
    m_list = new IconButton(QStringLiteral("list.bullet"), segments);
    m_list->setObjectName(QStringLiteral("library_list"));
    m_list->setToolTip(localized(QStringLiteral("library_list")));
    m_list->setAccessibleName(localized(QStringLiteral("library_list")));
    m_list->setCheckable(true);
    segmentRow->addWidget(m_grid);
    segmentRow->addWidget(m_list);
    segments->setEnabled(!layoutDisabled);
    segments->setAccessibleName(localized(QStringLiteral("library_layout")));
    row->addWidget(segments);
    // Qt toggles a checkable button before it sends clicked. A click on the button already active
    // would therefore leave it unchecked; refresh() sets both buttons from the bound layout again.
    connect(m_grid, &QAbstractButton::clicked, this, [this] {
        m_layout.set(QStringLiteral("grid"));
        refresh();
    });
    connect(m_list, &QAbstractButton::clicked, this, [this] {
        m_layout.set(QStringLiteral("list"));
        refresh();
    });

    // Sort menu.
    m_sortButton = new IconButton(QStringLiteral("arrow.up.arrow.down"), this);
    m_sortButton->setObjectName(QStringLiteral("library_sort"));
    m_sortButton->setToolTip(localized(QStringLiteral("library_sort")));
    m_sortButton->setAccessibleName(localized(QStringLiteral("library_sort")));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("library_sort_menu"));
    m_keys = new QActionGroup(m_menu);
    m_keys->setExclusive(true);
    // The object name doubles as the key by which refresh() finds the action to check, so both
    // places must build it in the same way.
    for (const MediaLibrarySort& key : MediaLibrarySort::allCases()) {
        const QString name = QStringLiteral("library_sort_") + key.rawValue();
        QAction* action = m_menu->addAction(localized(name));
        action->setObjectName(name);
        action->setCheckable(true);
        m_keys->addAction(action);
        connect(action, &QAction::triggered, this, [this, key] {
            m_sort.set(key);
            refresh();
        });
    }
    m_menu->addSeparator();
    m_directions = new QActionGroup(m_menu);
    m_directions->setExclusive(true);
    for (const bool ascending : {true, false}) {
        const QString name = ascending ? QStringLiteral("library_sort_ascending") : QStringLiteral("library_sort_descending");
        QAction* action = m_menu->addAction(localized(name));
        action->setObjectName(name);
        action->setCheckable(true);
        m_directions->addAction(action);
        connect(action, &QAction::triggered, this, [this, ascending] {
            m_sortAscending.set(ascending);
            refresh();
        });
    }
    connect(m_sortButton, &QAbstractButton::clicked, this, [this] {
        // The bound sort may have changed since the last refresh, so the check marks are renewed
        // before the menu opens.
        refresh();
        m_menu->popup(m_sortButton->mapToGlobal(QPoint(0, m_sortButton->height())));
    });
    row->addWidget(m_sortButton);
    refresh();
}

void LibraryViewControls::refresh()
{
    const QString text = m_search.get();
    // Written only on a difference, because setText() moves the cursor to the end and would
    // disturb someone typing in the middle.
    if (m_field->text() != text) {
        m_field->setText(text);
    }
    // Clearing the focus sends FocusOut through eventFilter(), which sets the binding to false
    // once more; that does no harm.
    if (!m_searchFocused.get() && m_field->hasFocus()) {
        m_field->clearFocus();
    }
    const QString layout = m_layout.get();
    // The two buttons are compared separately, so a layout that is neither "grid" nor "list"
    // leaves both unchecked.
    m_grid->setChecked(layout == QLatin1String("grid"));
    m_list->setChecked(layout == QLatin1String("list"));
    const QString key = QStringLiteral("library_sort_") + m_sort.get().rawValue();
    for (QAction* action : m_keys->actions()) {
        // setChecked() does not emit triggered(), so this loop does not write the sort back to the
        // host.
        action->setChecked(action->objectName() == key);
    }
    const bool ascending = m_sortAscending.get();
    for (QAction* action : m_directions->actions()) {
        // One comparison serves both actions. With ascending false, the ascending action gives
        // true == false and is unchecked, while the descending one gives false == false and is
        // checked.
        action->setChecked((action->objectName() == QLatin1String("library_sort_ascending")) == ascending);
    }
}

bool LibraryViewControls::eventFilter(QObject* watched, QEvent* event)
{
    // The focus events are only observed; they go on to the field, which still needs them for its
    // cursor.
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            m_searchFocused.set(true);
        } else if (event->type() == QEvent::FocusOut) {
            m_searchFocused.set(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel
