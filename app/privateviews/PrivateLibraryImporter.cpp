#include "app/privateviews/PrivateLibraryImporter.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/DownloadVideoCard.h"
#include "app/privateviews/PrivateViewParts.h"
#include "platform/Strings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QPalette secondary(QPalette palette)
{
    palette.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
    return palette;
}

} // namespace

PrivateLibraryImporter::PrivateLibraryImporter(PrivateSpaceAccess space, QWidget* parent)
    : QDialog(parent), m_model(std::move(space))
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(540, 440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    column->addWidget(makeSymbolLabel(QStringLiteral("lock.rectangle.stack"),
                                      localized(QStringLiteral("private_library_import_title")), TextStyle::Headline,
                                      Theme::color(ThemeColor::Primary), this));
    auto* hint = new QLabel(localized(QStringLiteral("private_library_import_hint")), this);
    hint->setWordWrap(true);
    hint->setFont(Theme::font(TextStyle::Callout));
    hint->setPalette(secondary(hint->palette()));
    column->addWidget(hint);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("library_search"));
    m_search->setPlaceholderText(localized(QStringLiteral("library_search")));
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setSearch(text); });
    column->addWidget(m_search);

    m_body = new QStackedWidget(this);
    m_list = new QListWidget(m_body);
    m_list->setObjectName(QStringLiteral("videos"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: %1; border-radius: 8px; border: none; }")
                              .arg(Theme::color(ThemeColor::ControlBackground).name(QColor::HexArgb)));
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setPalette(secondary(m_empty->palette()));
    m_body->addWidget(m_list);
    m_body->addWidget(m_empty);
    column->addWidget(m_body, 1);

    auto* row = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("library_selected_count"));
    m_count->setFont(Theme::font(TextStyle::Caption));
    m_count->setPalette(secondary(m_count->palette()));
    row->setSpacing(4);
    row->addWidget(m_count);
    m_selectAll = new QPushButton(localized(QStringLiteral("library_select_all")), this);
    m_selectAll->setObjectName(QStringLiteral("library_select_all"));
    m_selectAll->setFlat(true);
    m_selectAll->setAutoDefault(false);
    row->addWidget(m_selectAll);
    m_deselectAll = new QPushButton(localized(QStringLiteral("library_deselect_all")), this);
    m_deselectAll->setObjectName(QStringLiteral("library_deselect_all"));
    m_deselectAll->setFlat(true);
    m_deselectAll->setAutoDefault(false);
    // Borderless buttons: no padding of their own, so the whole row fits the sheet.
    for (QPushButton* button : {m_selectAll, m_deselectAll}) {
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 2px; }"));
        button->setFont(Theme::font(TextStyle::Callout));
    }
    row->addWidget(m_deselectAll);
    row->addStretch(1);
    auto* cancel = new QPushButton(localized(QStringLiteral("download_cancel")), this);
    cancel->setObjectName(QStringLiteral("download_cancel"));
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    m_move = new QPushButton(localized(QStringLiteral("private_move_in")), this);
    m_move->setObjectName(QStringLiteral("private_move_in"));
    m_move->setDefault(true);
    makeProminent(m_move);
    row->addWidget(m_move);
    column->addLayout(row);

    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_model.selectAll(); });
    connect(m_deselectAll, &QPushButton::clicked, this, [this] { m_model.deselectAll(); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });
    connect(m_move, &QPushButton::clicked, this, &PrivateLibraryImporter::askToConfirm);
    connect(&m_model, &PrivateLibraryImporterModel::changed, this, &PrivateLibraryImporter::refresh);
    connect(&m_model, &PrivateLibraryImporterModel::dismissRequested, this, &QDialog::reject);
    refresh();
}

void PrivateLibraryImporter::askToConfirm()
{
    m_model.requestMove();
    if (!m_model.confirmsMove()) {
        return;
    }
    AlertOptions options;
    options.title = localized(QStringLiteral("private_move_in"));
    options.message = localized(QStringLiteral("private_move_in_warning"));
    options.buttons = {localized(QStringLiteral("private_move_in")), localized(QStringLiteral("download_cancel"))};
    QPointer<PrivateLibraryImporter> self(this);
    DesktopServices::current().alert(this, options, [self](int index) {
        if (!self) {
            return;
        }
        if (index == 0) {
            self->m_model.confirmMove();
        } else {
            self->m_model.cancelConfirmation();
        }
    });
}

void PrivateLibraryImporter::refresh()
{
    if (m_search->text() != m_model.search()) {
        m_search->setText(m_model.search());
    }
    const QList<MediaLibraryItem> listed = m_model.listed();
    m_body->setCurrentWidget(listed.isEmpty() ? static_cast<QWidget*>(m_empty) : m_list);
    m_empty->setText(localized(m_model.emptyKey()));

    QList<QUuid> ids;
    for (const MediaLibraryItem& item : listed) {
        ids.append(item.id);
    }
    // Rows are rebuilt only when the listed videos change: a tick must not delete its own box.
    if (ids != m_rowIDs) {
        rebuildRows(listed);
    }
    for (const MediaLibraryItem& item : listed) {
        const auto [row, box] = m_rows.value(item.id);
        if (box->isChecked() != m_model.isSelected(item.id)) {
            QSignalBlocker block(box);
            box->setChecked(m_model.isSelected(item.id));
        }
        row->setEnabled(m_model.rowEnabled(item.id));
        row->setToolTip(m_model.rowHelp(item));
    }

    m_count->setText(localized(QStringLiteral("library_selected_count")).arg(m_model.selected().size()));
    m_selectAll->setEnabled(m_model.selectAllEnabled());
    m_deselectAll->setVisible(!m_model.selected().isEmpty());
    m_move->setEnabled(m_model.moveEnabled());
}

void PrivateLibraryImporter::rebuildRows(const QList<MediaLibraryItem>& listed)
{
    m_list->clear();
    m_rows.clear();
    m_rowIDs.clear();
    for (const MediaLibraryItem& item : listed) {
        auto* entry = new QListWidgetItem(m_list);
        auto* rowWidget = new QWidget;
        auto* layout = new QHBoxLayout(rowWidget);
        layout->setContentsMargins(6, 5, 6, 5);
        layout->setSpacing(10);
        auto* box = new QCheckBox(rowWidget);
        box->setObjectName(item.id.toString(QUuid::WithoutBraces));
        const QUuid id = item.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { m_model.setSelected(id, on); });
        layout->addWidget(box);
        auto* film = new QLabel(rowWidget);
        film->setPixmap(Symbols::pixmap(QStringLiteral("film"), 14, Theme::color(ThemeColor::Secondary)));
        layout->addWidget(film);
        auto* name = new QLabel(item.name, rowWidget);
        name->setToolTip(item.name);
        name->setTextFormat(Qt::PlainText);
        layout->addWidget(name, 1);
        if (item.size) {
            auto* size = new QLabel(DownloadVideoCard::sizeText(item.size), rowWidget);
            size->setFont(Theme::font(TextStyle::Caption));
            // The list's style sheet draws a label's text in its Text colour, not WindowText.
            setForeground(size, ThemeColor::Secondary);
            layout->addWidget(size);
        }
        entry->setSizeHint(rowWidget->sizeHint());
        m_list->setItemWidget(entry, rowWidget);
        m_rows.insert(id, {rowWidget, box});
        m_rowIDs.append(id);
    }
}

} // namespace quorvel
