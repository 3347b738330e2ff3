/*
 * Draws one website download as a row and routes its clicks to the closures in its inputs. New
 * inputs replace the old ones whole, the model turns them into a presentation, and the meta line,
 * the progress and, if they differ, the buttons are redrawn from it. A click looks up its closure
 * at that moment, so a button kept across redraws acts on the newest inputs. The failure popover
 * and the cover frame run separately: a redraw leaves an open popover alone and reloads the frame
 * only for another file.
 */
#include "app/downloads/DownloadTaskRow.h"

#include "app/kit/Popover.h"
#include "app/library/DownloadThumbnail.h"
#include "platform/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QString text(const QString& key) { return localized(key, QStringLiteral("Downloads")); }

QLabel* separator(QWidget* parent)
{
    QLabel* dot = taskLabel(QStringLiteral("\u00B7"), Theme::font(TextStyle::Caption), ThemeColor::Secondary, parent);
    dot->setAccessibleName(QString());
    dot->setProperty("separator", true);
    return dot;
}

} // namespace

DownloadTaskRow::DownloadTaskRow(DownloadTaskRowInputs inputs, QWidget* parent)
    : TaskRowFrame(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("DownloadTaskRow"));
    m_tile = new TaskRowTile(QStringLiteral("play.rectangle"), ThemeColor::Tertiary, this);
    buildLayout(m_tile);

    render();
}

DownloadTaskRow::~DownloadTaskRow()
{
    m_thumbnailToken.cancel();
}

void DownloadTaskRow::setInputs(DownloadTaskRowInputs inputs)
{
    m_inputs = std::move(inputs);
    render();
}

void DownloadTaskRow::render()
{
    m_presentation = presentDownloadRow(m_inputs);
    const DownloadTaskRowPresentation& shown = m_presentation;
    QHBoxLayout* meta = restartMeta(shown.title, m_inputs.selected);
    const QFont caption = Theme::font(TextStyle::Caption);
    // The model lists site, quality, then duration if there is one, so index 2 exists only for a
    // known duration. With an error the list is empty and the line begins with the state.
    for (int i = 0; i < shown.details.size(); ++i) {
        // The duration keeps its digits still.
        const bool isDuration = i == 2;
        QLabel* detail = taskLabel(shown.details[i], isDuration ? Theme::monospacedDigitFont(TextStyle::Caption) : caption,
                                   ThemeColor::Secondary, m_meta);
        detail->setObjectName(i == 0 ? QStringLiteral("site") : i == 1 ? QStringLiteral("quality") : QStringLiteral("duration"));
        meta->addWidget(detail);
        // Each detail brings its own trailing dot because the state label always follows, so no
        // dot is left over at the end.
        meta->addWidget(separator(m_meta));
    }
    meta->addWidget(taskStateLabel(shown.state, m_meta));
    if (shown.showsLocalRemoved) {
        QLabel* removed = taskLabel(text(QStringLiteral("download_local_removed")), caption, ThemeColor::Secondary, m_meta);
        removed->setObjectName(QStringLiteral("download_local_removed"));
        meta->addWidget(removed);
    }
    if (shown.failure) {
        auto* failure = new QPushButton(*shown.failure, m_meta);
        failure->setObjectName(QStringLiteral("failure"));
        failure->setFlat(true);
        failure->setFont(caption);
        failure->setCursor(Qt::PointingHandCursor);
        failure->setToolTip(text(QStringLiteral("download_failure_details")));
        failure->setAccessibleName(shown.failureAccessibleName);
        // HexArgb writes the alpha channel too, so a translucent theme colour keeps its
        // transparency in the style sheet.
        failure->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                                   .arg(Theme::color(ThemeColor::Secondary).name(QColor::HexArgb)));
        connect(failure, &QPushButton::clicked, this, [this] { setShowsFailure(true); });
        meta->addWidget(failure);
    }
    if (shown.percent) {
        meta->addWidget(taskPercentLabel(*shown.percent, m_meta));
    }
    meta->addStretch(1);

    applyTaskProgress(m_progress, shown.progress);
    renderButtons();

    // Both files are empty on the first draw of a row without one, so the flag is what makes the
    // first call happen. Later draws, such as progress updates, keep the frame while the file is
    // the same.
    if (!m_thumbnailStarted || m_thumbnailFile != m_inputs.file) {
        startThumbnail();
    }
}

void DownloadTaskRow::renderButtons()
{
    // Keeping equal buttons means a progress update does not destroy one between press and
    // release. The comparison covers kind, key, symbol and both flags, so a recovery button whose
    // key changes is rebuilt.
    if (m_shownButtons == m_presentation.buttons && m_buttons->layout()->count() > 0) {
        return;
    }
    m_shownButtons = m_presentation.buttons;
    QHBoxLayout* layout = clearButtons();
    for (const TaskRowButton& button : m_presentation.buttons) {
        QPushButton* push = taskButton(button, text(button.key), m_buttons);
        const TaskRowButton::Kind kind = button.kind;
        connect(push, &QPushButton::clicked, this, [this, kind] { buttonPressed(kind); });
        layout->addWidget(push);
    }
}

void DownloadTaskRow::buttonPressed(TaskRowButton::Kind kind)
{
    // A closure may replace this row's inputs; run a copy.
    std::function<void()> action;
    switch (kind) {
    case TaskRowButton::Kind::preview:
        action = m_inputs.preview;
        break;
    case TaskRowButton::Kind::cancel:
        action = m_inputs.cancel;
        break;
    case TaskRowButton::Kind::play:
        action = m_inputs.play;
        break;
    case TaskRowButton::Kind::redownload:
        // A completed download whose file is gone starts over through the same closure as a retry.
        action = m_inputs.retry;
        break;
    case TaskRowButton::Kind::remove:
        action = m_inputs.remove;
        break;
    case TaskRowButton::Kind::recovery:
        performRecovery();
        return;
    default:
        return;
    }
    if (action) {
        action();
    }
}

void DownloadTaskRow::performRecovery()
{
    // Copied for the same reason as in buttonPressed: a closure that calls setInputs would
    // overwrite the members, and with them the function being run.
    const DownloadRecoveryAction recovery = m_presentation.recovery;
    std::function<void()> retry = m_inputs.retry;
    std::function<void(bool)> editLink = m_inputs.editLink;
    switch (recovery) {
    case DownloadRecoveryAction::retry:
    case DownloadRecoveryAction::retryImport:
        if (retry) {
            retry();
        }
        break;
    case DownloadRecoveryAction::resolveAgain:
        if (editLink) {
            editLink(true);
        }
        break;
    case DownloadRecoveryAction::replaceLink:
        if (editLink) {
            editLink(false);
        }
        break;
    case DownloadRecoveryAction::showDetails:
        setShowsFailure(true);
        break;
    }
}

// Opens or closes the popover and can be repeated either way: true with one open keeps it, false
// with none open only resets the flag.
void DownloadTaskRow::setShowsFailure(bool shows)
{
    m_showsFailure = shows;
    if (!shows) {
        if (m_popover) {
            Popover* popover = m_popover;
            // Cleared before close() so that the closed handler below finds a different pointer
            // and does nothing; otherwise both places would tear the popover down.
            m_popover = nullptr;
            popover->close();
            // Deferred because the call can come from a click on a button inside the popover,
            // which must exist until its handler returns.
            popover->deleteLater();
        }
        return;
    }
    if (m_popover) {
        return;
    }
    auto* popover = new Popover(this);
    popover->setObjectName(QStringLiteral("failurePopover"));
    popover->setContentMargin(0);
    auto* content = new QWidget;
    content->setFixedWidth(340);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addWidget(taskLabel(text(QStringLiteral("download_failure_details")), Theme::font(TextStyle::Headline),
                                ThemeColor::Primary, content));
    QLabel* title = taskLabel(m_presentation.title, Theme::font(TextStyle::Subheadline), ThemeColor::Secondary, content);
    title->setWordWrap(true);
    // Caps the title at two lines plus 2 pixels: with a line spacing of 16 that is 34.
    title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2 + 2);
    column->addWidget(title);
    QLabel* details = taskLabel(m_presentation.failureDetails, Theme::font(TextStyle::Body), ThemeColor::Primary, content);
    details->setObjectName(QStringLiteral("failureText"));
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(details);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* ok = new QPushButton(text(QStringLiteral("download_ok")), content);
    ok->setObjectName(QStringLiteral("download_ok"));
    connect(ok, &QPushButton::clicked, this, [this] { setShowsFailure(false); });
    buttons->addWidget(ok);
    if (m_presentation.popoverOffersRecovery) {
        auto* recovery = new QPushButton(text(m_presentation.recoveryKey), content);
        recovery->setObjectName(m_presentation.recoveryKey);
        QPalette palette = recovery->palette();
        palette.setColor(QPalette::Button, Theme::color(ThemeColor::Accent));
        palette.setColor(QPalette::ButtonText, Qt::white);
        recovery->setPalette(palette);
        connect(recovery, &QPushButton::clicked, this, [this] {
            setShowsFailure(false);
            performRecovery();
        });
        buttons->addWidget(recovery);
    }
    column->addLayout(buttons);
    popover->setContentWidget(content);
    // The user closing it closes it for the row too.
    connect(popover, &Popover::closed, this, [this, popover] {
        if (m_popover == popover) {
            m_popover = nullptr;
            m_showsFailure = false;
            popover->deleteLater();
        }
    });
    m_popover = popover;
    popover->showAnchored();
}

void DownloadTaskRow::startThumbnail()
{
    m_thumbnailToken.cancel();
    m_thumbnailToken = CancellationToken();
    m_thumbnailStarted = true;
    m_thumbnailFile = m_inputs.file;
    // Stays until the new frame arrives, and for good without a file, so the old file's frame
    // never stands for the new one.
    m_tile->setImage(QImage());
    if (!m_inputs.file) {
        return;
    }
    loadThumbnail(QPointer<DownloadTaskRow>(this), *m_inputs.file, m_inputs.job.video.duration, m_thumbnailToken);
}

// Static with by-value parameters because the coroutine can outlive the row: they live in its own
// frame, where references or this could dangle. QCoro starts the task at once and lets it run on
// after the caller drops the returned task.
QCoro::Task<void> DownloadTaskRow::loadThumbnail(QPointer<DownloadTaskRow> self, QString file,
                                                 std::optional<double> duration, CancellationToken token)
{
    auto loading = DownloadThumbnail::shared().image(QUrl::fromLocalFile(file), duration, token);
    std::optional<QImage> image = co_await std::move(loading);
    // Checked after the wait, when the row may be gone or showing another file. The token test
    // relies on this copy seeing the cancel made on m_thumbnailToken. Without an image the tile
    // stays cleared.
    if (!self || token.isCancelled() || !image) {
        co_return;
    }
    self->m_tile->setImage(*image);
}

} // namespace quorvel
