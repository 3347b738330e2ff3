/*
 * Adds a grid of icon choices to the editing sheet and passes the chosen icon on with the name.
 * The cells are checkable buttons that hold no choice of their own: a click goes to setIcon(),
 * which stores the icon and sets the check mark of each cell from it. When the base sheet saves,
 * runSave() calls the given closure with the text and the current icon, and what that closure
 * throws becomes the sheet's failure message.
 */
#include "app/library/LibraryGroupEditor.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "platform/Strings.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// One icon choice: the symbol in a rounded cell, highlighted when chosen.
class IconCell : public QAbstractButton {
public:
    IconCell(const QString& symbol, QWidget* parent) : QAbstractButton(parent), m_symbol(symbol)
    {
        setProperty("symbolName", symbol);
        const QString text = localized(QStringLiteral("library_icon_") + symbol);
        setAccessibleName(text);
        setToolTip(text);
        setCheckable(true);
        setFixedHeight(32);
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A click on an icon leaves the focus in the name field, so Return there still saves.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a unit inwards puts the middle of the border line on pixel centres and keeps the
        // line within the cell.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(area, 7, 7);
        const QColor accent = Theme::color(ThemeColor::Accent);
        if (isChecked()) {
            QColor fill = accent;
            fill.setAlphaF(0.12);
            painter.fillPath(path, fill);
        }
        QColor border = isChecked() ? accent : Theme::color(ThemeColor::Secondary);
        if (!isChecked()) {
            // Scales the theme colour's own alpha instead of replacing it: 0.5 becomes 0.1.
            border.setAlphaF(border.alphaF() * 0.2);
        }
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
        const QRectF glyph(rect().center().x() - 8 + 0.5, rect().center().y() - 8 + 0.5, 16, 16);
        Symbols::paint(painter, glyph, m_symbol, isChecked() ? accent : Theme::color(ThemeColor::Primary), 16);
    }

private:
    QString m_symbol;
};

} // namespace

// Without a group the sheet starts as a new one, with an empty name and the folder icon. The group
// is read only during construction; changes reach the caller through the save closure alone.
LibraryGroupEditor::LibraryGroupEditor(const std::optional<LibraryGroup>& group, Save save, QWidget* parent)
    : LibraryEditingSheet(group ? QStringLiteral("library_group_edit") : QStringLiteral("library_group_new"),
                          QStringLiteral("library_group_name"), group ? group->name : QString(), 360,
                          QStringLiteral("library_group_storage_error"), parent),
      m_save(std::move(save)), m_icon(group ? group->icon : LibraryGroup::Icon::folder)
{
    setObjectName(QStringLiteral("LibraryGroupEditor"));
    auto* section = new QVBoxLayout;
    section->setSpacing(8);
    auto* caption = new QLabel(localized(QStringLiteral("library_group_icon")), this);
    caption->setFont(Theme::font(TextStyle::Subheadline));
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
    caption->setPalette(palette);
    section->addWidget(caption);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (const LibraryGroup::Icon icon : LibraryGroup::allCases()) {
        auto* cell = new IconCell(LibraryGroup::rawValue(icon), this);
        // A checkable button toggles itself before it reports the click. Setting all cells again
        // keeps the chosen icon checked when it is clicked a second time.
        connect(cell, &QAbstractButton::clicked, this, [this, icon] { setIcon(icon); });
        // Rows of six, filled from the left: index 7 goes to row 1, column 1, both counted from 0.
        grid->addWidget(cell, index / 6, index % 6);
        m_iconButtons << cell;
        ++index;
    }
    // Equal stretch shares the width evenly: 312 less five gaps of 8 leaves 272, about 45 for each
    // cell.
    for (int column = 0; column < 6; ++column) {
        grid->setColumnStretch(column, 1);
    }
    section->addLayout(grid);
    body()->addLayout(section);
    // Marks the starting icon, which needs the finished list of cells.
    setIcon(m_icon);
}

void LibraryGroupEditor::setIcon(LibraryGroup::Icon icon)
{
    m_icon = icon;
    const QList<LibraryGroup::Icon>& cases = LibraryGroup::allCases();
    for (int i = 0; i < m_iconButtons.size(); ++i) {
        // Cells and cases are matched by position, so the list must keep the order of allCases().
        // setChecked() does not emit clicked, so this does not call itself again.
        m_iconButtons[i]->setChecked(cases[i] == icon);
    }
}

// Exceptions pass through on purpose; save() in the base sheet turns them into the failure line.
void LibraryGroupEditor::runSave(const QString& text) { m_save(text, m_icon); }

} // namespace quorvel
