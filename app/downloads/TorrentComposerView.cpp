/*
 * Builds the torrent composer's widgets once and then keeps them in step with the model. User
 * actions only call into m_model; its changed signal runs refresh, which reads the whole state
 * back and sets texts, visibility and enabled flags. Before a draft exists the view shows the
 * source input and, while loading, a progress row; a draft reveals the block with name, file list
 * and pickers. The file rows are the one part not rebuilt on each refresh: rebuildFiles fills them
 * once per draft id and afterwards only refreshes the checks.
 */
#include "app/downloads/TorrentComposerView.h"

#include "app/downloads/ComposerCheckList.h"
#include "app/downloads/ComposerWidgets.h"
#include "app/downloads/DownloadInputStyle.h"
#include "app/kit/Symbols.h"
#include "data/LibraryGroupStore.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

using composer::text;

TorrentComposerView::TorrentComposerView(TorrentCoordinator& manager, LibraryGroupStore& groups,
                                         DownloadWindowState& state, QWidget* parent)
    : QWidget(parent)
    , m_model(manager, groups, state)
{
    setObjectName(QStringLiteral("TorrentComposerView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 24);
    layout->setSpacing(16);

    // Source block.
    auto* source = new QVBoxLayout;
    source->setSpacing(8);
    auto* inputRow = new QHBoxLayout;
    inputRow->setSpacing(10);
    const composer::LinkField input = composer::linkField(
        QStringLiteral("torrentMagnet"), QStringLiteral("torrent_magnet_placeholder"),
        QStringLiteral("torrent_magnet_placeholder"), [this](const QString& value) { m_model.setAddress(value); },
        [this](bool focused) { m_model.setAddressFocused(focused); },
        // Return analyses even an empty text: only the button is disabled then.
        [this] { m_model.analyze(); }, this);
    m_input = input.box;
    m_linkSymbol = input.symbol;
    m_address = input.field;
    // Shares the input box with the address field: refresh shows either the link symbol and field
    // or this label and the clear button, depending on whether the model has a source file.
    m_fileLabel = new QLabel(m_input);
    m_fileLabel->setObjectName(QStringLiteral("torrentFile"));
    m_input->row()->addWidget(m_fileLabel, 1);
    m_clear = new QPushButton(m_input);
    m_clear->setFlat(true);
    // In a QDialog push buttons are auto-default, so without this Return could press the clear
    // button.
    m_clear->setAutoDefault(false);
    m_clear->setFont(Symbols::font(15));
    m_clear->setText(Symbols::glyph(QStringLiteral("xmark.circle.fill")));
    m_clear->setProperty("symbolName", QStringLiteral("xmark.circle.fill"));
    m_clear->setAccessibleName(text(QStringLiteral("torrent_clear_source")));
    m_clear->setToolTip(text(QStringLiteral("torrent_clear_source")));
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.clearSource(); });
    m_input->row()->addWidget(m_clear);
    inputRow->addWidget(m_input, 1);
    m_import = composer::largeButton(text(QStringLiteral("torrent_import_file")), this);
    m_import->setObjectName(QStringLiteral("torrentImport"));
    connect(m_import, &QPushButton::clicked, this, &TorrentComposerView::chooseFile);
    inputRow->addWidget(m_import);
    source->addLayout(inputRow);
    source->addWidget(composer::caption(text(QStringLiteral("torrent_transfer_note")), this));
    layout->addLayout(source);

    m_resolving = composer::progressRow(text(QStringLiteral("torrent_resolving")), this);
    layout->addWidget(m_resolving);

    // The draft.
    m_draftBlock = new QWidget(this);
    auto* draft = new QVBoxLayout(m_draftBlock);
    draft->setContentsMargins(0, 0, 0, 0);
    draft->setSpacing(16);
    draft->addWidget(composer::divider(m_draftBlock));
    m_name = new QLabel(m_draftBlock);
    m_name->setObjectName(QStringLiteral("torrentName"));
    m_name->setFont(Theme::font(TextStyle::Headline));
    m_name->setWordWrap(true);
    // Caps the wrapped name at two lines plus 2 pixels: with a line spacing of 20 that is 42
    // pixels, and a longer name is cut off there.
    m_name->setMaximumHeight(QFontMetrics(m_name->font()).lineSpacing() * 2 + 2);
    draft->addWidget(m_name);
    m_noVideos = composer::secondary(text(QStringLiteral("torrent_no_videos")), TextStyle::Body, m_draftBlock);
    draft->addWidget(m_noVideos);
    m_chooser = new QWidget(m_draftBlock);
    auto* chooser = new QVBoxLayout(m_chooser);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* choose = new QLabel(text(QStringLiteral("torrent_choose_files")), m_chooser);
    choose->setFont(Theme::font(TextStyle::Subheadline));
    header->addWidget(choose);
    header->addStretch(1);
    auto* all = composer::borderlessButton(text(QStringLiteral("torrent_select_all")), m_chooser);
    all->setObjectName(QStringLiteral("torrentSelectAll"));
    // Passes the same list that fills the rows, so files of the torrent that are not listed are
    // not selected unseen.
    connect(all, &QPushButton::clicked, this, [this] { m_model.selectAll(m_model.videoFiles()); });
    auto* none = composer::borderlessButton(text(QStringLiteral("torrent_select_none")), m_chooser);
    none->setObjectName(QStringLiteral("torrentSelectNone"));
    connect(none, &QPushButton::clicked, this, [this] { m_model.selectNone(); });
    header->addWidget(all);
    header->addWidget(none);
    chooser->addLayout(header);
    m_files = new composer::CheckList({TorrentComposerModel::fileRowHeight - 1, 7, 10, 2, true}, m_chooser);
    // The list asks the model for each check instead of keeping its own copy, so a changed
    // selection needs only refreshChecks. The key is the file index that rebuildFiles put into the
    // row.
    m_files->rows().setIsChecked([this](const QVariant& key) { return m_model.selected().contains(key.toLongLong()); });
    m_files->setToggled([this](const QVariant& key, bool on) { m_model.setFileSelected(key.toLongLong(), on); });
    chooser->addWidget(m_files);
    m_selectedSize = composer::caption(QString(), m_chooser);
    m_selectedSize->setObjectName(QStringLiteral("torrentSelectedSize"));
    chooser->addWidget(m_selectedSize);
    draft->addWidget(m_chooser);

    auto* pickers = new QFormLayout;
    m_group = new QComboBox(m_draftBlock);
    m_group->setObjectName(QStringLiteral("torrentGroup"));
    // activated comes only from a choice by the user, not from setCurrentIndex or clear, so
    // refresh can refill the box without writing back to the model. The ungrouped entry carries a
    // null id, which becomes nullopt here.
    connect(m_group, &QComboBox::activated, this, [this](int index) {
        const QUuid id = m_group->itemData(index).toUuid();
        m_model.setGroupID(id.isNull() ? std::nullopt : std::optional<QUuid>(id));
    });
    m_upload = new QComboBox(m_draftBlock);
    m_upload->setObjectName(QStringLiteral("torrentUploadLimit"));
    for (qint64 choice : TorrentComposerModel::uploadLimitChoices()) {
        // Built, not looked up.
        m_upload->addItem(QString::number(choice) + QStringLiteral(" KiB/s"), QVariant::fromValue(choice << 10));
    }
    connect(m_upload, &QComboBox::activated, this,
            [this](int index) { m_model.setUploadLimit(m_upload->itemData(index).toLongLong()); });
    pickers->addRow(text(QStringLiteral("torrent_target_group")), m_group);
    pickers->addRow(text(QStringLiteral("torrent_upload_limit")), m_upload);
    draft->addLayout(pickers);
    layout->addWidget(m_draftBlock);

    m_error = composer::secondary(QString(), TextStyle::Body, this);
    m_error->setObjectName(QStringLiteral("composerError"));
    layout->addWidget(m_error);

    // One button serves both steps. The draft is tested at the click, by the same condition
    // refresh uses for the button's text, so what it does matches what it says.
    const auto primary = [this] {
        if (m_model.draft()) {
            m_model.start();
        } else {
            m_model.analyze();
        }
    };
    const composer::SheetButtons buttons = composer::sheetButtons([this] { m_model.cancel(); }, primary, this);
    m_cancel = buttons.cancel;
    m_cancel->setText(text(QStringLiteral("download_cancel")));
    m_primary = buttons.primary;
    layout->addLayout(buttons.row);

    // Connecting does not report the present state, so refresh is called once by hand. It touches
    // nearly every widget and must stay after all of them are made.
    connect(&m_model, &TorrentComposerModel::changed, this, &TorrentComposerView::refresh);
    refresh();
}

TorrentComposerView::~TorrentComposerView() = default;

// Takes the focus on the first show only; when the view is hidden and shown again, the focus stays
// where the user left it.
void TorrentComposerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_model.focusAddress();
        m_address->setFocus();
    }
}

// A cancelled file dialog returns an empty string, which is kept as "nothing chosen", so the
// model's source stays as it was. A panel set through setFilePanel replaces the dialog, and its
// answer goes to the model unchanged.
void TorrentComposerView::chooseFile()
{
    std::optional<QString> chosen;
    if (m_filePanel) {
        chosen = m_filePanel(this);
    } else {
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Torrent (*.torrent)"));
        if (!file.isEmpty()) {
            chosen = file;
        }
    }
    if (chosen) {
        m_model.fileChosen(*chosen);
    }
}

void TorrentComposerView::refresh()
{
    const auto& model = m_model;
    const bool hasFile = model.sourceFile().has_value();
    m_linkSymbol->setVisible(!hasFile);
    m_address->setVisible(!hasFile);
    // Typing reaches the model and may come straight back here through changed. Setting an equal
    // text again would move the cursor to the end and drop the undo history, so only a differing
    // address is written.
    if (m_address->text() != model.address()) {
        m_address->setText(model.address());
    }
    m_address->setEnabled(!model.loading());
    m_fileLabel->setVisible(hasFile);
    m_clear->setVisible(hasFile);
    m_clear->setEnabled(!model.loading());
    if (hasFile) {
        const QString name = QFileInfo(*model.sourceFile()).fileName();
        // The name is joined to the symbol's text in one label, so it is escaped: a file called
        // "a<b>.torrent" must show its brackets, not have them read as a tag.
        m_fileLabel->setText(composer::symbolText(QStringLiteral("doc")) + QStringLiteral(" ") + name.toHtmlEscaped());
        m_fileLabel->setToolTip(name);
    }
    m_import->setEnabled(!model.loading());
    m_input->setFocused(model.addressFocused());
    m_resolving->setVisible(model.loading());

    const auto& draft = model.draft();
    m_draftBlock->setVisible(draft.has_value());
    if (draft) {
        m_name->setText(draft->metadata.name);
        const bool hasVideos = !model.videoFiles().isEmpty();
        m_noVideos->setVisible(!hasVideos);
        m_chooser->setVisible(hasVideos);
        rebuildFiles();
        m_selectedSize->setText(composer::byteCount(model.selectedSize()));
        // Refilled on each refresh, so the entries follow the store's groups; clear also drops the
        // current index, which is set again from the model below.
        m_group->clear();
        m_group->addItem(text(QStringLiteral("library_ungrouped")), QVariant::fromValue(QUuid()));
        for (const LibraryGroup& group : model.groups().groups()) {
            m_group->addItem(Symbols::icon(LibraryGroup::rawValue(group.icon)), group.name, QVariant::fromValue(group.id));
        }
        // No group is looked up as the null id, which finds the first entry. findData answers -1
        // for an id that is not in the list, and max turns that into 0, the ungrouped entry.
        m_group->setCurrentIndex(std::max(0, m_group->findData(QVariant::fromValue(model.groupID().value_or(QUuid())))));
        m_group->setEnabled(model.groupPickerEnabled());
        // A limit that is not among the choices gives -1, which leaves the box without a current
        // entry.
        m_upload->setCurrentIndex(m_upload->findData(QVariant::fromValue(model.uploadLimit())));
    } else {
        // Forgets the draft whose rows are in the list, so the next draft fills it anew whatever
        // its id.
        m_shownDraft.reset();
    }

    m_error->setVisible(model.error().has_value());
    // The model's error is a text key, translated here; without an error the old message is
    // cleared as well as hidden.
    m_error->setText(model.error() ? text(*model.error()) : QString());

    if (!draft) {
        m_primary->setText(text(QStringLiteral("download_analyze")));
        m_primary->setEnabled(model.analyzeEnabled());
    } else {
        m_primary->setText(text(QStringLiteral("download_start")));
        m_primary->setEnabled(model.startEnabled());
    }
}

// Without a draft the limit is only stored, since rebuildFiles reads the draft unchecked; the
// refresh that shows the next draft then applies it.
void TorrentComposerView::setFileListLimit(std::optional<int> limit)
{
    if (limit == m_fileListLimit) {
        return;
    }
    m_fileListLimit = limit;
    if (m_model.draft()) {
        rebuildFiles();
    }
}

// Needs a draft: both callers test for one first.
void TorrentComposerView::rebuildFiles()
{
    const auto& model = m_model;
    // The smaller height wins: if the model asks for 400, a limit of 300 gives 300, while a limit
    // of 500 or none gives 400.
    m_files->setFixedHeight(std::min(model.fileListHeight(), m_fileListLimit.value_or(model.fileListHeight())));
    // Rows are replaced only for another draft id, so ticking one box in a long list does not
    // format every size again. An empty m_shownDraft differs from any id, which makes the first
    // draft fill the list.
    if (m_shownDraft != model.draft()->id) {
        m_shownDraft = model.draft()->id;
        QList<composer::CheckListModel::Row> rows;
        rows.reserve(model.videoFiles().size());
        for (const TorrentFile& file : model.videoFiles()) {
            rows.append({QVariant::fromValue(file.index), file.path, composer::byteCount(file.size)});
        }
        m_files->rows().setRows(std::move(rows));
    }
    // Runs even when the rows stayed, because the selection may have changed through the list, the
    // two select buttons or the model itself.
    m_files->refreshChecks();
}

} // namespace quorvel
