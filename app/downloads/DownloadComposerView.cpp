/*
 * Shows the website composer's model and sends user input back to it. The constructor builds the
 * widgets once; afterwards each changed signal runs refresh, which copies the whole state into
 * them and decides what is visible. Handlers therefore only call the model and leave the drawing
 * to refresh. Writing to a widget can itself report a change, so a flag stops refresh from
 * entering itself. The rows of the parts list are the exception to the full copy, being replaced
 * only when the part ids differ.
 */
#include "app/downloads/DownloadComposerView.h"

#include "app/downloads/ComposerCheckList.h"
#include "app/downloads/ComposerWidgets.h"
#include "app/downloads/DownloadInputStyle.h"
#include "app/kit/Theme.h"
#include "platform/Strings.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvel {

using composer::text;

// The model is a member and not a shared object, so deleting the view, as a switch of source does,
// also ends its analysis or batch.
DownloadComposerView::DownloadComposerView(DownloadCoordinator& manager, DownloadWindowState& state, QWidget* parent)
    : QWidget(parent)
    , m_model(manager, state)
{
    setObjectName(QStringLiteral("DownloadComposerView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 24);
    layout->setSpacing(16);

    // Link block.
    auto* link = new QVBoxLayout;
    link->setSpacing(8);
    // The callbacks report text, focus and submission in that order. Submitting goes straight to
    // analyze(), which itself ignores a blank link or a busy model.
    const composer::LinkField input = composer::linkField(
        QStringLiteral("downloadLink"), QStringLiteral("download_link_placeholder"), QStringLiteral("download_link"),
        [this](const QString& value) { m_model.setAddress(value); },
        [this](bool focused) { m_model.setAddressFocused(focused); }, [this] { m_model.analyze(); }, this);
    m_input = input.box;
    m_address = input.field;
    link->addWidget(m_input);
    link->addWidget(composer::caption(text(QStringLiteral("download_supported_sites")), this));
    layout->addLayout(link);

    m_resolving = composer::progressRow(text(QStringLiteral("download_state_resolving")), this);
    layout->addWidget(m_resolving);

    // The analysed video.
    m_result = new QWidget(this);
    auto* result = new QVBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(16);
    result->addWidget(composer::divider(m_result));
    m_title = new QLineEdit(m_result);
    m_title->setObjectName(QStringLiteral("download_title"));
    m_title->setFont(Theme::font(TextStyle::Headline));
    m_title->setPlaceholderText(text(QStringLiteral("download_title")));
    m_title->setAccessibleName(text(QStringLiteral("download_title")));
    // textEdited comes only from the user's typing, so the setText in refresh does not return here
    // as an edit.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& value) { m_model.setDownloadTitle(value); });
    result->addWidget(m_title);
    m_multiTitle = new QLabel(m_result);
    m_multiTitle->setFont(Theme::font(TextStyle::Headline));
    m_multiTitle->setWordWrap(true);
    // QLabel has no limit on lines, so the height is capped instead: with a line spacing of 20 a
    // long title is cut off at 60.
    m_multiTitle->setMaximumHeight(QFontMetrics(m_multiTitle->font()).lineSpacing() * 3);
    result->addWidget(m_multiTitle);
    m_duration = composer::secondary(QString(), TextStyle::Body, m_result);
    result->addWidget(m_duration);
    auto* qualityRow = new QHBoxLayout;
    m_qualityLabel = new QLabel(m_result);
    m_quality = new QComboBox(m_result);
    m_quality->setObjectName(QStringLiteral("downloadQuality"));
    qualityRow->addWidget(m_qualityLabel);
    qualityRow->addWidget(m_quality, 1);
    result->addLayout(qualityRow);
    // activated fires only for the user's choice. refresh clears and refills the box, and an
    // index-change signal would write those passing values into the model.
    connect(m_quality, &QComboBox::activated, this, [this](int index) {
        m_model.setQuality(m_quality->itemData(index).toLongLong());
    });

    m_partsBlock = new QWidget(m_result);
    auto* parts = new QVBoxLayout(m_partsBlock);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(8);
    auto* header = new QHBoxLayout;
    m_partsCount = new QLabel(m_partsBlock);
    m_partsCount->setFont(Theme::font(TextStyle::Subheadline, QFont::Medium));
    m_partsToggle = composer::borderlessButton(QString(), m_partsBlock);
    connect(m_partsToggle, &QPushButton::clicked, this, [this] { m_model.toggleAllParts(); });
    header->addWidget(m_partsCount);
    header->addStretch(1);
    header->addWidget(m_partsToggle);
    parts->addLayout(header);
    // The row height has to be the constant that partsListHeight multiplies by, or the list's
    // fixed height would cut through a row.
    m_partsScroll = new composer::CheckList({DownloadComposerModel::partRowHeight, 6, 10}, m_partsBlock);
    // The list asks the model for each tick and keeps no copy, so select-all and the batch's
    // removals need only a redraw.
    m_partsScroll->rows().setIsChecked(
        [this](const QVariant& key) { return m_model.selectedParts().contains(key.toString()); });
    m_partsScroll->setToggled([this](const QVariant& key, bool on) { m_model.setPartSelected(key.toString(), on); });
    parts->addWidget(m_partsScroll);
    result->addWidget(m_partsBlock);
    m_note = composer::caption(QString(), m_result);
    result->addWidget(m_note);
    layout->addWidget(m_result);

    m_adding = composer::progressRow(QString(), this);
    // Looked up by object name and possibly null, hence the test in refresh.
    m_addingText = m_adding->findChild<QLabel*>(QStringLiteral("progressText"));
    layout->addWidget(m_adding);

    m_errorArea = new QScrollArea(this);
    m_errorArea->setFrameShape(QFrame::NoFrame);
    m_errorArea->setWidgetResizable(true);
    // A batch can report one line for each failed part; beyond this height the text scrolls
    // instead of stretching the sheet.
    m_errorArea->setMaximumHeight(70);
    // Made without a parent because setWidget hands the label over to the scroll area.
    m_error = composer::caption(QString(), nullptr);
    m_error->setObjectName(QStringLiteral("composerError"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_errorArea->setWidget(m_error);
    layout->addWidget(m_errorArea);

    // One button serves both steps. Whether a video is there decides here, and the same test picks
    // its label in refresh, so the two must stay in agreement.
    const auto primary = [this] {
        if (m_model.video()) {
            m_model.start();
        } else {
            m_model.analyze();
        }
    };
    // The cancel button also stops a running batch: closing the sheet ends the model's tasks, and
    // nothing here takes back parts that are already queued.
    const composer::SheetButtons buttons = composer::sheetButtons([this] { m_model.cancel(); }, primary, this);
    m_cancel = buttons.cancel;
    m_primary = buttons.primary;
    layout->addLayout(buttons.row);

    connect(&m_model, &DownloadComposerModel::changed, this, &DownloadComposerView::refresh);
    // The model has not signalled anything yet, so the first drawing is asked for directly.
    refresh();
}

DownloadComposerView::~DownloadComposerView() = default;

void DownloadComposerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can come again, for instance after the window was minimised. A second appear()
    // would load the pending request once more and could restart its analysis.
    if (!m_appeared) {
        m_appeared = true;
        m_model.appear();
        // The flag set by appear() only affects how the field is drawn; this gives it the
        // keyboard.
        m_address->setFocus();
    }
}

void DownloadComposerView::refresh()
{
    // Disabling the focused link field, for example, can report a lost focus to the model, whose
    // changed signal would start a second refresh in the middle of this one.
    if (m_refreshing) {
        return;
    }
    m_refreshing = true;
    const auto& model = m_model;
    // setText moves the cursor to the end, so the field is written only when its text differs;
    // otherwise typing in the middle of a link would throw the cursor about.
    if (m_address->text() != model.address()) {
        m_address->setText(model.address());
    }
    m_address->setEnabled(model.linkEnabled());
    // Read after the field was enabled or disabled, so a focus change caused by that is already
    // included.
    m_input->setFocused(model.addressFocused());
    m_resolving->setVisible(model.loading());

    const auto& video = model.video();
    m_result->setVisible(video.has_value());
    // Without a video the block is hidden as a whole, and its widgets may keep their old contents.
    if (video) {
        const bool multi = model.isMultiPart();
        m_title->setVisible(!multi);
        m_multiTitle->setVisible(multi);
        m_multiTitle->setText(video->title);
        if (m_title->text() != model.downloadTitle()) {
            m_title->setText(model.downloadTitle());
        }
        m_title->setEnabled(!model.adding());
        m_duration->setVisible(model.showsDuration());
        // showsDuration() also guarantees that the optional holds a value, which the dereference
        // below needs.
        if (model.showsDuration()) {
            m_duration->setText(composer::symbolText(QStringLiteral("clock")) + QStringLiteral("  ") +
                                composer::hoursMinutesSeconds(*video->duration));
        }
        m_qualityLabel->setText(text(multi ? QStringLiteral("download_quality_limit") : QStringLiteral("download_quality")));
        m_quality->clear();
        for (qint64 quality : video->qualities) {
            m_quality->addItem(DownloadComposerModel::qualityLabel(quality), QVariant::fromValue(quality));
        }
        // The items hold qint64 values and are searched with the same type. A quality the video
        // does not list gives -1, which leaves the box without a choice and the model unchanged.
        m_quality->setCurrentIndex(m_quality->findData(QVariant::fromValue(model.quality())));
        m_quality->setEnabled(!model.adding());
        m_partsBlock->setVisible(multi);
        if (multi) {
            rebuildParts();
        }
        const bool bilibili = video->platform == DownloadVideo::Platform::bilibili;
        m_note->setVisible(bilibili);
        m_note->setText(text(multi ? QStringLiteral("download_parts_note") : QStringLiteral("download_bilibili_note")));
    }

    m_adding->setVisible(model.adding());
    if (m_addingText) {
        // Each arg call fills the lowest remaining placeholder, so the added count has to come
        // before the total.
        m_addingText->setText(text(QStringLiteral("download_parts_adding")).arg(model.addedCount()).arg(model.batchCount()));
    }
    m_errorArea->setVisible(model.error().has_value());
    m_error->setText(model.error() ? text(*model.error()) : QString());

    m_cancel->setText(text(model.adding() ? QStringLiteral("download_parts_stop") : QStringLiteral("download_cancel")));
    if (!video) {
        m_primary->setText(text(QStringLiteral("download_analyze")));
        m_primary->setEnabled(model.analyzeEnabled());
    } else {
        m_primary->setText(model.isMultiPart() ? text(QStringLiteral("download_parts_start")).arg(model.selectedParts().size())
                                               : text(QStringLiteral("download_start")));
        m_primary->setEnabled(model.startEnabled());
    }
    m_refreshing = false;
}

void DownloadComposerView::rebuildParts()
{
    const auto& model = m_model;
    m_partsCount->setText(
        text(QStringLiteral("download_parts_count")).arg(model.selectedParts().size()).arg(model.parts().size()));
    m_partsToggle->setText(text(model.togglePartsKey()));
    // Locks the ticks and the toggle during a batch, which removes ids from the same selection as
    // it goes.
    m_partsBlock->setEnabled(!model.adding());
    m_partsScroll->setFixedHeight(model.partsListHeight());
    QList<QString> ids;
    for (const DownloadPart& part : model.parts()) {
        ids.append(part.videoID);
    }
    // The same ids in the same order count as the same list, so ticking one part of a long video
    // does not replace all its rows.
    if (ids != m_shownParts) {
        m_shownParts = ids;
        QList<composer::CheckListModel::Row> rows;
        rows.reserve(model.parts().size());
        for (const DownloadPart& part : model.parts()) {
            // A part without a known duration gets an empty text, not a zero time.
            rows.append({part.videoID, part.title, part.duration ? composer::minutesSeconds(*part.duration) : QString()});
        }
        m_partsScroll->rows().setRows(std::move(rows));
    }
    // Runs even when the rows stayed, because a tick may have changed in the model without any id
    // changing.
    m_partsScroll->refreshChecks();
}

} // namespace quorvel
