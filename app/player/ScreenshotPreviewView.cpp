/*
 * Runs the card for a fresh screenshot and decides when it goes away. Hovering, enlarging and the
 * screen reader each set a flag and then call keyChanged(), which stops or starts one countdown
 * from the three flags together. When the countdown fires or the close button is clicked, the card
 * clears the preview held by the model; it does not hide or delete itself here. The enlarged
 * picture lives in a dialog made on first use and kept for later openings, whose closing comes
 * back through setExpanded() so that flag and dialog stay in step.
 */
#include "app/player/ScreenshotPreviewView.h"

#include "app/kit/Durations.h"
#include "app/kit/IconButton.h"
#include "app/kit/Theme.h"
#include "app/player/PlayerModel.h"
#include "app/player/SelectedFileLease.h"
#include "platform/DesktopAccessibility.h"
#include "platform/Strings.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Draws `image` scaled to fit `widget`, centred, its aspect ratio kept.
void paintFitted(QWidget* widget, const QImage& image)
{
    QPainter p(widget);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A 1920x1080 image in the 180x104 thumbnail becomes 180x101.25: the width is the tighter
    // limit, and the 2.75 left over puts 1.375 above and below. Small images are enlarged too.
    const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(widget->size()), Qt::KeepAspectRatio);
    p.drawImage(QRectF((widget->width() - fitted.width()) / 2, (widget->height() - fitted.height()) / 2,
                       fitted.width(), fitted.height()),
                image);
}

// A label that shows an image scaled to fit, its aspect ratio kept.
class FittedImage final : public QWidget {
public:
    explicit FittedImage(QImage image, QWidget* parent = nullptr) : QWidget(parent), m_image(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent*) override { paintFitted(this, m_image); }

private:
    QImage m_image;
};

class ThumbnailButton final : public QPushButton {
public:
    ThumbnailButton(QImage image, QWidget* parent) : QPushButton(parent), m_image(std::move(image))
    {
        // 180 is the card's width of 204 minus its left and right margins of 12, so the thumbnail
        // fills the column.
        setFixedSize(180, 104);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The base paintEvent is not called, so the button draws its picture without frame, text or
    // focus mark, while clicks and keyboard use still come from QPushButton.
    void paintEvent(QPaintEvent*) override { paintFitted(this, m_image); }

private:
    QImage m_image;
};

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(Theme::font(TextStyle::Caption));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                              .arg(Theme::color(ThemeColor::Accent).name()));
    return button;
}

} // namespace

ScreenshotPreviewView::ScreenshotPreviewView(PlayerModel* model, ScreenshotPreview preview, QWidget* parent)
    : QWidget(parent), m_model(model), m_preview(std::move(preview)), m_screenReader(DesktopAccessibility::shared().screenReaderEnabled())
{
    setAttribute(Qt::WA_Hover, true);
    setFixedWidth(204);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* done = new QLabel(localized(QStringLiteral("screenshot_done")), this);
    done->setFont(Theme::font(TextStyle::Caption));
    header->addWidget(done);
    header->addStretch(1);
    auto* close = new IconButton(QStringLiteral("xmark"), this);
    close->setSymbolSize(12);
    close->setPadding(2);
    close->setAccessibleName(localized(QStringLiteral("screenshot_dismiss")));
    connect(close, &QAbstractButton::clicked, this, &ScreenshotPreviewView::dismiss);
    header->addWidget(close);
    column->addLayout(header);

    auto* thumbnail = new ThumbnailButton(m_preview.image, this);
    thumbnail->setAccessibleName(localized(QStringLiteral("screenshot_enlarge")));
    thumbnail->setObjectName(QStringLiteral("thumbnail"));
    connect(thumbnail, &QAbstractButton::clicked, this, [this] { setExpanded(true); });
    column->addWidget(thumbnail);

    if (m_preview.file) {
        auto* reveal = linkButton(localized(QStringLiteral("screenshot_reveal")), this);
        reveal->setObjectName(QStringLiteral("reveal"));
        connect(reveal, &QAbstractButton::clicked, this, &ScreenshotPreviewView::reveal);
        column->addWidget(reveal, 0, Qt::AlignLeft);
    }

    m_countdown.setSingleShot(true);
    connect(&m_countdown, &QTimer::timeout, this, &ScreenshotPreviewView::countdownElapsed);
    connect(&DesktopAccessibility::shared(), &DesktopAccessibility::screenReaderEnabledChanged, this,
            &ScreenshotPreviewView::setScreenReaderRunning);
    // The first evaluation. Without a screen reader the key is false, differs from the initial
    // m_lastKey and starts the countdown; with one running the key equals it and nothing starts.
    keyChanged();
}

ScreenshotPreviewView::~ScreenshotPreviewView()
{
    // The dialog's parent is the window, not this card, so it would outlive the card unless
    // deleted here. The QPointer is null when the window has already destroyed it.
    if (m_sheet)
        delete m_sheet.data();
}

void ScreenshotPreviewView::setHovering(bool hovering)
{
    m_hovering = hovering;
    keyChanged();
}

void ScreenshotPreviewView::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    // Set before the dialog is touched: closing it emits finished, which calls setExpanded(false)
    // again, and the test above then ends that inner call.
    m_expanded = expanded;
    if (expanded)
        openSheet();
    else if (m_sheet)
        m_sheet->close();
    keyChanged();
}

void ScreenshotPreviewView::setScreenReaderRunning(bool running)
{
    m_screenReader = running;
    keyChanged();
}

void ScreenshotPreviewView::keyChanged()
{
    const bool key = m_hovering || m_expanded || m_screenReader;
    // Returns when nothing has to change: the card is still held, or it is still free and its
    // countdown runs, so repeated calls do not prolong it. A free card whose countdown has already
    // fired gets a new one. Leaving the card while the sheet is open keeps the key true; closing
    // the sheet then turns it false and starts a full 6000 ms.
    if (key == m_lastKey && (key || m_countdown.isActive()))
        return;
    m_lastKey = key;
    m_countdown.stop();
    if (!key)
        m_countdown.start(Durations::ms(autoCloseMs));
}

void ScreenshotPreviewView::countdownElapsed()
{
    if (!m_model)
        return;
    // The model may hold a newer screenshot by the time this fires; comparing ids keeps an old
    // card's timer from clearing it.
    const auto& current = m_model->screenshotPreview();
    if (current && current->id == m_preview.id)
        m_model->setScreenshotPreview(std::nullopt);
}

void ScreenshotPreviewView::dismiss()
{
    if (m_model)
        m_model->setScreenshotPreview(std::nullopt);
}

void ScreenshotPreviewView::reveal()
{
    if (!m_preview.file)
        return;
    if (revealInFinder(QUrl::fromLocalFile(*m_preview.file), m_preview.bookmark))
        return;
    // The sheet is window-modal and blocks the window under it, so it is closed before the error
    // goes to the model. With no sheet open this call does nothing.
    setExpanded(false);
    if (m_model)
        m_model->setErrorKey(QStringLiteral("screenshot_directory_error"));
}

void ScreenshotPreviewView::openSheet()
{
    if (!m_sheet) {
        // Built once, because the card's preview does not change after construction; later calls
        // go straight to open().
        auto* sheet = new QDialog(window(), Qt::Sheet);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedSize(660, 440);
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);
        auto* image = new FittedImage(m_preview.image, sheet);
        image->setAccessibleName(localized(QStringLiteral("screenshot")));
        column->addWidget(image, 1);
        auto* row = new QHBoxLayout;
        if (m_preview.file) {
            auto* reveal = new QPushButton(localized(QStringLiteral("screenshot_reveal")), sheet);
            reveal->setObjectName(QStringLiteral("reveal"));
            connect(reveal, &QAbstractButton::clicked, this, &ScreenshotPreviewView::reveal);
            row->addWidget(reveal);
        }
        row->addStretch(1);
        auto* close = new QPushButton(localized(QStringLiteral("close_window")), sheet);
        close->setObjectName(QStringLiteral("close"));
        connect(close, &QAbstractButton::clicked, this, [this] { setExpanded(false); });
        row->addWidget(close);
        column->addLayout(row);
        // Closing the sheet by any means (button, Escape, the window's own close) ends the enlargement.
        connect(sheet, &QDialog::finished, this, [this] { setExpanded(false); });
        m_sheet = sheet;
    }
    m_sheet->open();
}

void ScreenshotPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    Theme::paintRegularMaterial(p, QRectF(rect()), 12);
}

void ScreenshotPreviewView::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void ScreenshotPreviewView::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

} // namespace quorvel
