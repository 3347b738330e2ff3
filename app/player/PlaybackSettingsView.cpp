/*
 * Builds the playback settings form and keeps it in step with three sources: the menu bar object,
 * the user defaults and the screenshot settings. A user's change is written to its source, and
 * refresh() then copies the stored values back into the controls, so the form shows what was
 * stored and not what was clicked. Since refresh() sets controls that also report changes,
 * m_refreshing marks its updates so that they are not written back. A folder error found during a
 * refresh is shown as an alert from the event loop, with m_alertOpen allowing one at a time.
 */
#include "app/player/PlaybackSettingsView.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/Theme.h"
#include "app/player/ScreenshotSettings.h"
#include "core/SeekInterval.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

// An on/off switch in the form's style: a rounded track with a knob.
class SwitchButton final : public QAbstractButton {
public:
    explicit SwitchButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // The switch can be reached with Tab, but a click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At the hinted size of 38 by 22 the track is 36 by 20 and the knob 16 across. The knob's
        // left edge is at 3 when off and at 37 - 2 - 16 = 19 when on, which leaves 2 px to the
        // track on either side.
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = isChecked() ? Theme::color(ThemeColor::Accent) : Theme::white(0.18);
        // Scales the alpha instead of setting it, so the pale off colour stays fainter than the
        // accent: 0.18 becomes 0.081.
        if (!isEnabled())
            fill.setAlphaF(fill.alphaF() * 0.45);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        painter.setBrush(isEnabled() ? QColor(Qt::white) : Theme::white(0.6));
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};

QLabel* textLabel(const QString& text, QWidget* parent, ThemeColor color = ThemeColor::Primary,
                  TextStyle style = TextStyle::Body)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::color(color));
    label->setPalette(palette);
    return label;
}

// One grouped section: an optional heading, a rounded box of rows, an optional footer.
class Section final : public QWidget {
public:
    // The heading and the footer are each left out entirely when empty, so they take up no spacing
    // either.
    Section(const QString& heading, const QString& footer, QWidget* parent) : QWidget(parent)
    {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(6);
        if (!heading.isEmpty()) {
            QLabel* title = textLabel(heading, this, ThemeColor::Primary, TextStyle::Headline);
            title->setContentsMargins(10, 0, 0, 0);
            outer->addWidget(title);
        }
        m_box = new QWidget(this);
        m_rows = new QVBoxLayout(m_box);
        m_rows->setContentsMargins(12, 4, 12, 4);
        m_rows->setSpacing(0);
        outer->addWidget(m_box);
        if (!footer.isEmpty()) {
            QLabel* note = textLabel(footer, this, ThemeColor::Secondary, TextStyle::Callout);
            note->setWordWrap(true);
            note->setContentsMargins(10, 0, 10, 0);
            outer->addWidget(note);
        }
    }

    QWidget* box() const { return m_box; }

    // A row of a title on the leading side and `control` on the trailing side.
    QWidget* addRow(const QString& title, QWidget* control)
    {
        auto* row = new QWidget(m_box);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->setSpacing(8);
        // Without a title the stretch comes first and still pushes the control to the trailing
        // edge.
        if (!title.isEmpty())
            layout->addWidget(textLabel(title, row));
        layout->addStretch(1);
        if (control) {
            // The control may arrive without a parent, as those from makeSwitch() do; from here on
            // the row owns it.
            control->setParent(row);
            layout->addWidget(control);
        }
        row->setMinimumHeight(36);
        m_rows->addWidget(row);
        return row;
    }

    // For rows that lay out their own content, such as the folder and quality rows. The box takes
    // ownership, and the caller supplies the margins that addRow() would set.
    void addRowWidget(QWidget* row)
    {
        row->setParent(m_box);
        row->setMinimumHeight(36);
        m_rows->addWidget(row);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::white(0.08), 1));
        painter.setBrush(Theme::color(ThemeColor::ControlBackground));
        // The section paints the frame behind its plain child box, so it uses the box's geometry
        // in its own coordinates. The half-pixel inset centres the 1 px outline on whole pixels,
        // which keeps it sharp and inside the box.
        painter.drawRoundedRect(QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QWidget* m_box;
    QVBoxLayout* m_rows;
};

// One name serves as object name and as the key of the accessible text, so changing it affects
// both. The button has no parent until a section's addRow() adopts it.
SwitchButton* makeSwitch(const char* name)
{
    auto* button = new SwitchButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(localized(QString::fromLatin1(name)));
    return button;
}

bool readMenuBar(QObject* menuBar)
{
    // A missing object reads as off, and so does an object without this property, because an
    // invalid variant converts to false.
    return menuBar && menuBar->property("isEnabled").toBool();
}

} // namespace

PlaybackSettingsView::PlaybackSettingsView(ScreenshotSettings& screenshots, QObject* menuBar, UserDefaults& defaults,
                                           QWidget* parent)
    : QWidget(parent), m_screenshots(screenshots), m_menuBar(menuBar), m_defaults(defaults)
{
    setObjectName(QStringLiteral("PlaybackSettingsView"));
    setFixedSize(500, 570);
    // The background is filled in paintEvent() instead.
    setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);

    // Section 1: the status item.
    auto* general = new Section({}, {}, this);
    m_menuBarSwitch = makeSwitch("show_menu_bar_icon");
    general->addRow(localized(QStringLiteral("show_menu_bar_icon")), m_menuBarSwitch);
    layout->addWidget(general);
    connect(m_menuBarSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        // The toggled signal also fires when refresh() sets the switch, and the flag keeps that
        // from being written to the menu bar object. After a real change refresh() reads the
        // property back and shows what the object holds.
        if (!m_refreshing && m_menuBar)
            m_menuBar->setProperty("isEnabled", on);
        refresh();
    });
    // The object is reached only by property name, so any QObject with an isEnabled property fits
    // and this view needs no knowledge of its type.
    if (m_menuBar) {
        const QMetaObject* meta = m_menuBar->metaObject();
        const int index = meta->indexOfProperty("isEnabled");
        // Without a notify signal the property is not watched, and the switch then catches up at
        // the next refresh().
        if (index >= 0 && meta->property(index).hasNotifySignal()) {
            // The slot is looked up by its text signature, so refresh() must stay known to the
            // meta-object under exactly this name. Renaming it would still compile but break the
            // connection.
            const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfMethod("refresh()"));
            connect(m_menuBar, meta->property(index).notifySignal(), this, refreshSlot);
        }
    }

    // Section 2: the skip distance.
    auto* playback = new Section(localized(QStringLiteral("playback_menu")), localized(QStringLiteral("seek_interval_hint")), this);
    m_seekInterval = new QComboBox;
    m_seekInterval->setObjectName(QStringLiteral("seek-interval"));
    m_seekInterval->setAccessibleName(localized(QStringLiteral("seek_interval")));
    // The raw seconds travel as item data. Both refresh() and chooseSeekInterval() work with that
    // data, so the visible text can be translated freely.
    for (SeekInterval interval : SeekInterval::allCases())
        m_seekInterval->addItem(localized(QStringLiteral("seek_seconds")).arg(interval.rawValue()), interval.rawValue());
    playback->addRow(localized(QStringLiteral("seek_interval")), m_seekInterval);
    layout->addWidget(playback);
    // Fires for a user's choice only, so setting the index in refresh() does not lead back here.
    connect(m_seekInterval, &QComboBox::activated, this, &PlaybackSettingsView::chooseSeekInterval);

    // Section 3: screenshots.
    auto* shots = new Section(localized(QStringLiteral("screenshot")), {}, this);
    m_saveSwitch = makeSwitch("screenshot_save");
    shots->addRow(localized(QStringLiteral("screenshot_save")), m_saveSwitch);
    // Uses clicked, which a change by setChecked() does not emit, so this handler needs no check
    // of m_refreshing.
    connect(m_saveSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        m_screenshots.setSavesFile(on);
        refresh();
    });

    // Created without a parent; addRowWidget() below puts it into the box before refresh() first
    // sets its visibility.
    m_folderRow = new QWidget;
    {
        auto* row = new QHBoxLayout(m_folderRow);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(8);
        m_folder = textLabel({}, m_folderRow);
        m_folder->setObjectName(QStringLiteral("screenshot_folder"));
        m_folder->setMinimumWidth(40);
        // With the width hint ignored, a long path cannot widen the row; refresh() shortens the
        // text to fit instead.
        m_folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_folder, 1);
        auto* choose = new QPushButton(localized(QStringLiteral("screenshot_choose_directory")), m_folderRow);
        choose->setObjectName(QStringLiteral("screenshot_choose_directory"));
        row->addWidget(choose);
        // Nothing is refreshed here directly. The form follows through the two settings signals
        // connected at the end of the constructor.
        connect(choose, &QPushButton::clicked, this, [this] { m_screenshots.chooseDirectory(); });
    }
    shots->addRowWidget(m_folderRow);

    m_format = new QComboBox;
    m_format->setObjectName(QStringLiteral("screenshot_format"));
    m_format->setAccessibleName(localized(QStringLiteral("screenshot_format")));
    // The enum value is stored as item data, so refresh() can find the entry without relying on
    // the order of the list.
    m_format->addItem(QStringLiteral("PNG"), static_cast<int>(ScreenshotOptions::Format::png));
    m_format->addItem(QStringLiteral("JPEG"), static_cast<int>(ScreenshotOptions::Format::jpeg));
    m_formatRow = shots->addRow(localized(QStringLiteral("screenshot_format")), m_format);
    connect(m_format, &QComboBox::activated, this, [this](int index) {
        // The options are copied, changed in one field and set as a whole, which leaves the other
        // fields as they were.
        ScreenshotOptions options = m_screenshots.options();
        options.format = static_cast<ScreenshotOptions::Format>(m_format->itemData(index).toInt());
        m_screenshots.setOptions(options);
    });

    m_qualityRow = new QWidget;
    {
        auto* row = new QHBoxLayout(m_qualityRow);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(8);
        row->addWidget(textLabel(localized(QStringLiteral("screenshot_quality")), m_qualityRow));
        // Steps of 0.05 from 0.10 to 1.00.
        m_quality = new QSlider(Qt::Horizontal, m_qualityRow);
        m_quality->setObjectName(QStringLiteral("screenshot_quality"));
        m_quality->setAccessibleName(localized(QStringLiteral("screenshot_quality")));
        m_quality->setRange(2, 20);
        m_quality->setSingleStep(1);
        m_quality->setPageStep(1);
        row->addWidget(m_quality, 1);
        m_qualityValue = textLabel({}, m_qualityRow);
        m_qualityValue->setObjectName(QStringLiteral("screenshot_quality_value"));
        // Digits of equal width in a label of fixed width keep the number steady and the slider's
        // length unchanged while dragging.
        m_qualityValue->setFont(Theme::monospacedDigitFont(TextStyle::Body));
        m_qualityValue->setFixedWidth(45);
        m_qualityValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(m_qualityValue);
        connect(m_quality, &QSlider::valueChanged, this, [this](int steps) {
            // valueChanged also fires when refresh() moves the slider. Writing back then would
            // round a stored quality: 0.92 sits at step 18 and would turn into 0.90.
            if (m_refreshing)
                return;
            ScreenshotOptions options = m_screenshots.options();
            options.jpegQuality = steps * 0.05;
            m_screenshots.setOptions(options);
        });
    }
    shots->addRowWidget(m_qualityRow);

    m_clipboardSwitch = makeSwitch("screenshot_clipboard");
    shots->addRow(localized(QStringLiteral("screenshot_clipboard")), m_clipboardSwitch);
    m_subtitlesSwitch = makeSwitch("screenshot_subtitles");
    shots->addRow(localized(QStringLiteral("screenshot_subtitles")), m_subtitlesSwitch);
    m_previewSwitch = makeSwitch("screenshot_preview");
    shots->addRow(localized(QStringLiteral("screenshot_preview")), m_previewSwitch);
    // The pointer to member lets one handler serve three switches. It is captured by value because
    // the connection outlives this lambda's call.
    const auto bindOption = [this](QAbstractButton* button, bool ScreenshotOptions::*field) {
        connect(button, &QAbstractButton::clicked, this, [this, field](bool on) {
            ScreenshotOptions options = m_screenshots.options();
            options.*field = on;
            m_screenshots.setOptions(options);
            refresh();
        });
    };
    bindOption(m_clipboardSwitch, &ScreenshotOptions::copyToClipboard);
    bindOption(m_subtitlesSwitch, &ScreenshotOptions::includesSubtitles);
    bindOption(m_previewSwitch, &ScreenshotOptions::showsPreview);
    layout->addWidget(shots);
    layout->addStretch(1);

    connect(&m_screenshots, &ScreenshotSettings::optionsChanged, this, &PlaybackSettingsView::refresh);
    connect(&m_screenshots, &ScreenshotSettings::directoryErrorChanged, this, &PlaybackSettingsView::refresh);
    // Must come after the controls are built, since refresh() dereferences them without checks.
    refresh();
}

void PlaybackSettingsView::showEvent(QShowEvent* event)
{
    // The seek interval may have been written elsewhere meanwhile.
    refresh();
    QWidget::showEvent(event);
}

void PlaybackSettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(ThemeColor::WindowBackground));
}

void PlaybackSettingsView::refresh()
{
    m_refreshing = true;
    m_menuBarSwitch->setChecked(readMenuBar(m_menuBar));
    // With no menu bar object the switch stays visible but cannot be used.
    m_menuBarSwitch->setEnabled(m_menuBar != nullptr);

    const int seconds = SeekInterval::load(m_defaults).rawValue();
    // A value that is not in the list gives index -1, which leaves the box without a selection.
    m_seekInterval->setCurrentIndex(m_seekInterval->findData(seconds));

    const ScreenshotOptions& options = m_screenshots.options();
    m_saveSwitch->setChecked(options.savesFile);
    m_folderRow->setVisible(options.savesFile);
    const QString path = m_screenshots.displayPath();
    m_folder->setToolTip(path);
    // The label may not have its final width yet, so the text is cut to at least 40 px, the
    // label's minimum width. The tooltip keeps the full path.
    m_folder->setText(m_folder->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(40, m_folder->width())));
    m_formatRow->setVisible(options.savesFile);
    m_format->setCurrentIndex(m_format->findData(static_cast<int>(options.format)));
    m_qualityRow->setVisible(options.savesFile && options.format == ScreenshotOptions::Format::jpeg);
    // Rounded, because the division may land just beside a whole number and a plain cast would
    // then drop a step. A quality of 0.85 gives step 17, which the slider's handler turns back
    // into 0.85.
    m_quality->setValue(static_cast<int>(std::lround(options.jpegQuality / 0.05)));
    const QLocale locale;
    // Taken from the stored quality and not from the slider, so 0.92 reads as 92 although the
    // slider rests on step 18.
    m_qualityValue->setText(locale.toString(static_cast<int>(std::lround(options.jpegQuality * 100))) + locale.percent());
    m_clipboardSwitch->setChecked(options.copyToClipboard);
    // While saving is off the switch is locked but still shows the stored choice.
    m_clipboardSwitch->setEnabled(options.savesFile);
    m_subtitlesSwitch->setChecked(options.includesSubtitles);
    m_previewSwitch->setChecked(options.showsPreview);
    m_refreshing = false;

    // The error stays set until the alert is answered and refresh() can run many times before
    // that, so the flag keeps further alerts from being queued.
    if (m_screenshots.directoryError() && !m_alertOpen) {
        // Shown from the event loop, so a change made inside a control's handler completes first.
        QTimer::singleShot(0, this, &PlaybackSettingsView::presentDirectoryError);
        // Set when the alert is queued, not when it appears, so a refresh in between does not
        // queue a second one.
        m_alertOpen = true;
    }
}

void PlaybackSettingsView::chooseSeekInterval(int index)
{
    const int seconds = m_seekInterval->itemData(index).toInt();
    // Only a number that SeekInterval accepts is stored. In either case refresh() then puts the
    // box back on the value in the defaults.
    if (SeekInterval::fromRawValue(seconds))
        m_defaults.setValue(QString::fromLatin1(SeekInterval::defaultsKey), seconds);
    refresh();
}

void PlaybackSettingsView::presentDirectoryError()
{
    // The error may have been cleared between queuing and now. The flag is released so that a
    // later error can be shown.
    if (!m_screenshots.directoryError()) {
        m_alertOpen = false;
        return;
    }
    AlertOptions alert;
    alert.title = localized(QStringLiteral("cannot_complete_action"));
    alert.message = localized(QStringLiteral("screenshot_directory_error"));
    alert.buttons = {localized(QStringLiteral("ok"))};
    // The answer may come after this view has been destroyed, so the callback holds it weakly and
    // then does nothing.
    QPointer<PlaybackSettingsView> self(this);
    DesktopServices::current().alert(this, alert, [self](int) {
        if (!self)
            return;
        self->m_alertOpen = false;
        // Clears the error once the user has answered; while it stayed set, the next refresh()
        // would queue the alert again.
        self->m_screenshots.setDirectoryError(false);
    });
}

} // namespace quorvel
