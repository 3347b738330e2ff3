/*
 * Takes a typed network address and plays it, hands it to the web downloader or shows an error.
 * The form keeps the text and the error flag and works out the rest from them and the player model
 * at each call, while the widget only mirrors it. An edit runs from the field to setAddress, which
 * emits changed, and refresh then rewrites the title, hint, buttons and visibilities; changes in
 * the model take the same path. Showing the sheet runs appear, which loads the address of a record
 * being replaced. A successful submit, a download or a chosen recent record ends in the dismiss
 * callback.
 */
#include "app/home/NetworkAddressView.h"

#include "app/home/HomeWidgets.h"
#include "app/home/RecentNetworkAddressesView.h"
#include "app/kit/Theme.h"
#include "app/player/PlayerModel.h"
#include "core/NetworkMedia.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace quorvel {

namespace {
// Text that NetworkMedia refuses becomes nullopt, so callers test a value instead of catching.
// Only ValidationError is turned into one; other exceptions pass through.
std::optional<NetworkMedia> mediaOf(const QString& text)
{
    try {
        return NetworkMedia(text);
    } catch (const NetworkMedia::ValidationError&) {
        return std::nullopt;
    }
}
} // namespace

// ---- form

NetworkAddressForm::NetworkAddressForm(PlayerModel& model, std::function<void()> dismiss, QObject* parent)
    : QObject(parent), m_model(model), m_dismiss(std::move(dismiss))
{
    // The form's answers read the model at each call and keep no copy, so a new record to replace
    // or a new library only has to be passed on as changed for the view to ask again.
    connect(&model, &PlayerModel::networkRecordToReplaceChanged, this, &NetworkAddressForm::changed);
    connect(&model, &PlayerModel::libraryChanged, this, &NetworkAddressForm::changed);
}

void NetworkAddressForm::setAddress(const QString& address)
{
    m_address = address;
    m_invalid = false;
    emit changed();
}

bool NetworkAddressForm::isValid() const { return mediaOf(m_address).has_value(); }

// Needs the download hook as well as a page-like address. Without the hook a video page counts as
// a direct address: the button says play and submit opens it.
bool NetworkAddressForm::isWebPage() const
{
    const auto media = mediaOf(m_address);
    return media && media->isLikelyVideoPage() && bool(m_model.downloadWebVideo);
}

// Covers the valid addresses that the primary button would play. For a web page that button
// already downloads, so the extra link stays hidden.
bool NetworkAddressForm::offersDownload() const { return isValid() && !isWebPage() && bool(m_model.downloadWebVideo); }

bool NetworkAddressForm::isReplacing() const { return m_model.networkRecordToReplace().has_value(); }

bool NetworkAddressForm::showsRecent() const { return !isReplacing() && m_model.library(); }

// Any text that is not blank will do, valid or not, so that submit can be reached and show the
// error. Three spaces trim to nothing and keep the button off.
bool NetworkAddressForm::primaryEnabled() const { return !m_address.trimmed().isEmpty(); }

QString NetworkAddressForm::titleKey() const
{
    return isReplacing() ? QStringLiteral("update_network_address") : QStringLiteral("open_network");
}

QString NetworkAddressForm::hintKey() const
{
    return isWebPage() ? QStringLiteral("network_webpage_hint") : QStringLiteral("network_direct_hint");
}

QString NetworkAddressForm::primaryKey() const
{
    return isWebPage() ? QStringLiteral("network_to_download") : QStringLiteral("play");
}

void NetworkAddressForm::appear()
{
    // Text and error from an earlier showing are dropped. The field starts with the record's
    // address, or empty when there is no record or the record has no address.
    const auto& record = m_model.networkRecordToReplace();
    m_address = record ? record->networkAddress.value_or(QString()) : QString();
    m_invalid = false;
    emit changed();
}

void NetworkAddressForm::submit()
{
    const auto media = mediaOf(m_address);
    if (!media) {
        m_invalid = true;
        emit changed();
        return;
    }
    if (isWebPage()) {
        sendToDownloader();
        return;
    }
    const auto& record = m_model.networkRecordToReplace();
    // The id is copied out before the call, so what openNetwork receives does not hang on the
    // model's own record. Without a record it is nullopt, and the address opens as a new one.
    const std::optional<QString> replacing = record ? std::optional<QString>(record->id) : std::nullopt;
    m_model.openNetwork(*media, replacing);
    // Cleared only after the parsed media has been handed over; dismissing comes last, when the
    // form has nothing left to do.
    m_address.clear();
    emit changed();
    if (m_dismiss)
        m_dismiss();
}

void NetworkAddressForm::sendToDownloader()
{
    if (!mediaOf(m_address)) {
        m_invalid = true;
        emit changed();
        return;
    }
    // The text as typed (trimmed), not the parsed address.
    const QString typed = m_address.trimmed();
    // The address now goes to the downloader, so the record it was meant to correct is no longer
    // waiting for a replacement.
    m_model.setNetworkRecordToReplace(std::nullopt);
    if (m_dismiss)
        m_dismiss();
    // Called last, after the sheet is dismissed, with the local copy of the text.
    if (m_model.downloadWebVideo)
        m_model.downloadWebVideo(typed);
}

void NetworkAddressForm::chooseRecent(const MediaRecord& record)
{
    if (ContinuousPlayback* library = m_model.library())
        library->play(record.id);
    m_model.setShowsLibrary(false);
    if (m_dismiss)
        m_dismiss();
}

// ---- sheet

NetworkAddressView::NetworkAddressView(PlayerModel& model, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NetworkAddressView"));
    setWindowTitle(localized(QStringLiteral("open_network")));
    setFixedWidth(sheetWidth);
    m_form = new NetworkAddressForm(model, [this] { dismiss(true); }, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // The widget follows its layout's size hint, so the sheet grows and shrinks as the error, the
    // link and the recent list come and go.
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_title = new QLabel(this);
    m_title->setFont(Theme::font(TextStyle::Headline));
    column->addWidget(m_title);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("network_address"));
    m_field->setPlaceholderText(localized(QStringLiteral("network_address")));
    m_field->setAccessibleName(localized(QStringLiteral("network_address")));
    m_field->setMinimumHeight(24);
    // The sheet's width less the two side margins of 24: 440 - 48 = 392.
    m_field->setFixedWidth(sheetWidth - 48);
    // textEdited fires for the user's edits but not for setText, so refresh can write the field
    // without coming back here and wiping the error.
    connect(m_field, &QLineEdit::textEdited, m_form, &NetworkAddressForm::setAddress);
    column->addWidget(m_field);

    m_error = new QWidget(this);
    m_error->setObjectName(QStringLiteral("network_address_error"));
    auto* errorRow = new QHBoxLayout(m_error);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.circle"), 13, ThemeColor::Secondary, m_error));
    auto* errorText = new QLabel(localized(QStringLiteral("network_address_error")), m_error);
    errorText->setFont(Theme::font(TextStyle::Callout));
    setForeground(errorText, ThemeColor::Secondary);
    errorRow->addWidget(errorText, 1);
    column->addWidget(m_error);

    auto* hints = new QVBoxLayout;
    hints->setSpacing(8);
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setWordWrap(true);
    m_hint->setFont(Theme::font(TextStyle::Callout));
    setForeground(m_hint, ThemeColor::Secondary);
    hints->addWidget(m_hint);
    auto* link = new QPushButton(localized(QStringLiteral("network_to_download")), this);
    link->setObjectName(QStringLiteral("network_to_download_link"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(Theme::font(TextStyle::Body));
    // Push buttons inside a dialog are auto-default unless told otherwise; turning it off here and
    // on Cancel leaves the primary button as the default one.
    link->setAutoDefault(false);
    setForeground(link, ThemeColor::Accent);
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(link, &QPushButton::clicked, m_form, &NetworkAddressForm::sendToDownloader);
    m_link = link;
    hints->addWidget(link, 0, Qt::AlignLeft);
    auto* privacy = new QLabel(localized(QStringLiteral("network_privacy_hint")), this);
    privacy->setObjectName(QStringLiteral("network_privacy_hint"));
    privacy->setWordWrap(true);
    privacy->setFont(Theme::font(TextStyle::Caption));
    setForeground(privacy, ThemeColor::Secondary);
    hints->addWidget(privacy);
    column->addLayout(hints);

    if (ContinuousPlayback* library = model.library()) {
        // The callback is held by the recent list, so it reaches the form through a guarded
        // pointer.
        QPointer<NetworkAddressForm> form(m_form);
        m_recent = new RecentNetworkAddressesView(*library, [form](const MediaRecord& record) {
            if (form)
                form->chooseRecent(record);
        }, this);
        column->addWidget(m_recent);
        // The list's visibility depends on it having records, which can change without any change
        // in the form.
        connect(m_recent, &RecentNetworkAddressesView::shownRecordsChanged, this, &NetworkAddressView::refresh);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(localized(QStringLiteral("cancel_pip")), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] { dismiss(false); });
    buttons->addWidget(m_cancel);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("primary"));
    m_primary->setDefault(true);
    connect(m_primary, &QPushButton::clicked, m_form, &NetworkAddressForm::submit);
    buttons->addWidget(m_primary);
    column->addLayout(buttons);

    connect(m_form, &NetworkAddressForm::changed, this, &NetworkAddressView::refresh);
    refresh();
}

void NetworkAddressView::dismiss(bool accepted)
{
    // Inside a dialog, window() is that dialog, and done() ends it with a result for its host.
    // Standing alone, the widget just closes.
    if (auto* sheet = qobject_cast<QDialog*>(window()); sheet && sheet != static_cast<QWidget*>(this)) {
        sheet->done(accepted ? QDialog::Accepted : QDialog::Rejected);
        return;
    }
    close();
}

void NetworkAddressView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto* sheet = qobject_cast<QDialog*>(window()))
        sheet->setWindowTitle(windowTitle());
    // Run at each show event, and before the focus moves, so the field already holds its starting
    // text.
    m_form->appear();
    m_field->setFocus(Qt::OtherFocusReason);
}

void NetworkAddressView::keyPressEvent(QKeyEvent* event)
{
    // Return belongs to the field (it submits even while the button is disabled); Escape cancels.
    if (event->key() == Qt::Key_Escape) {
        dismiss(false);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Returning without the base class stops the key here. An enclosing QDialog would
        // otherwise answer Return by clicking its default button, a second submit on a form whose
        // address may just have been cleared.
        m_form->submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NetworkAddressView::refresh()
{
    m_title->setText(localized(m_form->titleKey()));
    // setText moves the cursor to the end. After a keystroke the texts are already equal, so
    // skipping it lets the user go on typing in the middle of an address.
    if (m_field->text() != m_form->address())
        m_field->setText(m_form->address());
    m_error->setVisible(m_form->invalid());
    m_hint->setText(localized(m_form->hintKey()));
    // The untranslated key is kept beside the text, so the state can be read in any language.
    m_hint->setProperty("key", m_form->hintKey());
    m_link->setVisible(m_form->offersDownload());
    m_primary->setText(localized(m_form->primaryKey()));
    m_primary->setProperty("key", m_form->primaryKey());
    m_primary->setEnabled(m_form->primaryEnabled());
    if (m_recent)
        m_recent->setVisible(m_form->showsRecent() && !m_recent->isEmpty());
}

} // namespace quorvel
