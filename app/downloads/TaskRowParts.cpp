/*
 * Builds and paints the widgets that task rows are assembled from. buildLayout must run once
 * first; after that, restartMeta and clearButtons empty their layouts for labels and buttons made
 * by the free functions, while the progress bar is kept and adjusted by applyTaskProgress. The
 * frame and the tile paint themselves from theme colours, and equal frames share one picture
 * through the global pixmap cache. The widgets made here belong to their Qt parent, so callers
 * hold plain pointers.
 */
#include "app/downloads/TaskRowParts.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "platform/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quorvel {

TaskRowFrame::TaskRowFrame(QWidget* parent) : QFrame(parent)
{
    // paintEvent draws the whole background itself, so Qt must not paint a style sheet background
    // as well.
    setAttribute(Qt::WA_StyledBackground, false);
}

void TaskRowFrame::setSelected(bool selected)
{
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

// The title, meta, progress and button pointers are null until this has run. The layouts of m_meta
// and m_buttons must stay QHBoxLayout, because restartMeta and clearButtons cast to it unchecked.
void TaskRowFrame::buildLayout(QWidget* tile)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    setFixedHeight(taskRowHeight);
    row->setSpacing(12);
    row->addWidget(tile, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    m_title = taskLabel(QString(), Theme::font(TextStyle::Headline), ThemeColor::Primary, this);
    m_title->setObjectName(QStringLiteral("title"));
    // Ignored keeps the text's width out of the layout, so a long title can't widen the row or
    // push the buttons out.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_title);
    m_meta = new QWidget(this);
    m_meta->setObjectName(QStringLiteral("meta"));
    auto* meta = new QHBoxLayout(m_meta);
    meta->setContentsMargins(0, 0, 0, 0);
    meta->setSpacing(7);
    column->addWidget(m_meta);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    column->addWidget(m_progress);
    row->addLayout(column, 1);

    m_buttons = new QWidget(this);
    m_buttons->setObjectName(QStringLiteral("buttons"));
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_buttons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_buttons, 0, Qt::AlignVCenter);
}

namespace {

// takeAt hands over the item but not its widget, so both are deleted. This happens at once: a
// pointer to an earlier label or button is invalid afterwards. A spacer item has a null widget,
// which delete ignores.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

QHBoxLayout* TaskRowFrame::restartMeta(const QString& title, bool selected)
{
    setSelected(selected);
    m_title->setText(title);
    m_title->setToolTip(title);
    auto* meta = static_cast<QHBoxLayout*>(m_meta->layout());
    clearLayout(meta);
    return meta;
}

QHBoxLayout* TaskRowFrame::clearButtons()
{
    auto* layout = static_cast<QHBoxLayout*>(m_buttons->layout());
    clearLayout(layout);
    return layout;
}

void TaskRowFrame::paintEvent(QPaintEvent*)
{
    // Every row of the list has the same frame: it is drawn once into a pixmap and copied after.
    // Drawn each time, an antialiased path this tall is filled in pieces on the thread pool,
    // and waiting for those made every repaint of the list slow on a busy machine.
    const QColor fill = Theme::color(ThemeColor::ControlBackground);
    QColor border = m_selected ? Theme::color(ThemeColor::Accent) : Theme::color(ThemeColor::Primary);
    // The selected border has a fixed alpha of 0.65; otherwise the theme's own alpha is scaled, so
    // an opaque primary colour ends at 0.07.
    border.setAlphaF(m_selected ? 0.65 : border.alphaF() * 0.07);
    const qreal ratio = devicePixelRatioF();
    // The key names everything the picture depends on, so a resize, a theme change, a selection or
    // a screen with another ratio leads to another pixmap. A new input to the drawing must be
    // added here too, or rows would show a stale frame.
    const QString key = QStringLiteral("TaskRowFrame %1x%2 %3 %4 %5")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(fill.rgba64())
                            .arg(border.rgba64());
    QPixmap frame;
    if (!QPixmapCache::find(key, &frame)) {
        // The pixmap is sized in device pixels: at ratio 2 a row 400 wide needs 800, while the
        // painter below still works in widget units.
        frame = QPixmap(size() * ratio);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is 1 wide and centred on the path, so the half unit inset keeps the whole stroke
        // inside the widget instead of losing its outer half.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(bounds, 12, 12);
        painter.fillPath(path, fill);
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
        painter.end();
        QPixmapCache::insert(key, frame);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, frame);
}

TaskRowTile::TaskRowTile(const QString& symbol, ThemeColor symbolColor, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_symbolColor(symbolColor)
{
    setFixedSize(80, 48);
    setAccessibleName(QString());
}

void TaskRowTile::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void TaskRowTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    // The clip also rounds the corners of the cover image, which is drawn as a plain rectangle.
    painter.setClipPath(path);
    // The page behind the rows is the window background; the tile sits darker than the row.
    painter.fillPath(path, Theme::color(ThemeColor::WindowBackground));
    if (!m_image.isNull()) {
        // Scaled to fill, centred.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // A 1920 x 1080 cover scales to about 85.3 x 48 in the 80 x 48 tile, so x starts near -2.7
        // and the clip cuts both sides equally.
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        painter.drawImage(target, m_image);
        return;
    }
    const int size = Theme::pixelSize(TextStyle::Title2);
    const QRectF glyph((width() - size) / 2.0, (height() - size) / 2.0, size, size);
    Symbols::paint(painter, glyph, m_symbol, Theme::color(m_symbolColor));
}

QLabel* taskLabel(const QString& text, const QFont& font, ThemeColor color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::color(color));
    label->setPalette(palette);
    return label;
}

QLabel* taskPercentLabel(const QString& percent, QWidget* parent)
{
    QLabel* label = taskLabel(percent, Theme::monospacedDigitFont(TextStyle::Caption), ThemeColor::Secondary, parent);
    label->setObjectName(QStringLiteral("percent"));
    return label;
}

QWidget* taskStateLabel(const TaskRowStateLabel& state, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("state"));
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    if (!state.symbol.isEmpty()) {
        auto* symbol = new QLabel(holder);
        const int size = Theme::pixelSize(TextStyle::Caption) + 2;
        symbol->setPixmap(Symbols::pixmap(state.symbol, size, Theme::color(state.color), holder->devicePixelRatioF()));
        symbol->setProperty("symbolName", state.symbol);
        row->addWidget(symbol);
    }
    QLabel* text = taskLabel(state.text, Theme::font(TextStyle::Caption), state.color, holder);
    text->setObjectName(QStringLiteral("stateText"));
    row->addWidget(text);
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return holder;
}

QPushButton* taskButton(const TaskRowButton& button, const QString& title, QWidget* parent)
{
    auto* push = new QPushButton(parent);
    push->setObjectName(button.key);
    push->setProperty("symbolName", button.symbol);
    // The button is reached with Tab but not by clicking, so a click leaves the keyboard focus
    // where it was.
    push->setFocusPolicy(Qt::TabFocus);
    const QColor color = button.destructive ? Theme::color(ThemeColor::Red) : Theme::color(ThemeColor::Primary);
    if (!button.symbol.isEmpty()) {
        push->setIcon(QIcon(Symbols::pixmap(button.symbol, 14, color, push->devicePixelRatioF())));
        push->setIconSize(QSize(14, 14));
    }
    if (button.iconOnly) {
        push->setToolTip(title);
        push->setAccessibleName(title);
    } else {
        push->setText(title);
    }
    if (button.destructive) {
        QPalette palette = push->palette();
        palette.setColor(QPalette::ButtonText, Theme::color(ThemeColor::Red));
        push->setPalette(palette);
    }
    push->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return push;
}

void applyTaskProgress(QProgressBar* bar, const TaskRowProgress& progress)
{
    bar->setAccessibleName(localized(QStringLiteral("download_progress"), QStringLiteral("Downloads")));
    // The same bar passes from one kind to another, so each visible kind sets both the range and
    // the maximum width.
    switch (progress.kind) {
    case TaskRowProgress::Kind::none:
        bar->hide();
        return;
    case TaskRowProgress::Kind::determinate:
        bar->setRange(0, 1000);
        // Progress is shown in thousandths: 0.4375 gives 437.5, which rounds to 438.
        bar->setValue(int(std::lround(progress.value * 1000)));
        // Lifts the limit of 120 that an earlier indeterminate state may have left.
        bar->setMaximumWidth(QWIDGETSIZE_MAX);
        break;
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a share.
    case TaskRowProgress::Kind::indeterminate:
        // The small control size.
        bar->setRange(0, 0);
        bar->setMaximumWidth(120);
        break;
    }
    bar->show();
}

} // namespace quorvel
