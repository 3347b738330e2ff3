/*
 * Draws one torrent's row from its inputs and sends button presses back through the callbacks in
 * them. The constructor and setInputs both end in render, which derives the presentation and makes
 * the meta line anew, then updates the progress and the buttons. The buttons are kept while their
 * description and the previewable files stay the same. Callbacks are looked up in m_inputs at the
 * press, so kept buttons still use the newest ones.
 */
#include "app/downloads/TorrentTaskRow.h"

#include "app/kit/Symbols.h"
#include "platform/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QString text(const QString& key) { return localized(key, QStringLiteral("Downloads")); }

// A rate: its arrow and the figure.
QWidget* rateLabel(const QString& symbol, const QString& rate, const QString& name, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* arrow = new QLabel(holder);
    const int size = Theme::pixelSize(TextStyle::Caption) + 2;
    // Rendered for the screen's pixel ratio, so the arrow stays sharp on a scaled display.
    arrow->setPixmap(Symbols::pixmap(symbol, size, Theme::color(ThemeColor::Secondary), holder->devicePixelRatioF()));
    arrow->setProperty("symbolName", symbol);
    row->addWidget(arrow);
    QLabel* figure = taskLabel(rate, Theme::monospacedDigitFont(TextStyle::Caption), ThemeColor::Secondary, holder);
    figure->setObjectName(QStringLiteral("rate"));
    row->addWidget(figure);
    return holder;
}

} // namespace

TorrentTaskRow::TorrentTaskRow(TorrentTaskRowInputs inputs, QWidget* parent)
    : TaskRowFrame(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("TorrentTaskRow"));
    // The layout must stand before the first render, which fills the frame's meta line, progress
    // and buttons.
    buildLayout(new TaskRowTile(QStringLiteral("arrow.down.doc"), ThemeColor::Secondary, this));

    render();
}

void TorrentTaskRow::setInputs(TorrentTaskRowInputs inputs)
{
    m_inputs = std::move(inputs);
    render();
}

void TorrentTaskRow::render()
{
    m_presentation = presentTorrentRow(m_inputs);
    const TorrentTaskRowPresentation& shown = m_presentation;
    QHBoxLayout* meta = restartMeta(shown.title, m_inputs.selected);
    const QFont caption = Theme::font(TextStyle::Caption);
    QLabel* mark = taskLabel(QStringLiteral("BT"), Theme::font(TextStyle::Caption, QFont::DemiBold),
                             ThemeColor::Secondary, m_meta);
    mark->setObjectName(QStringLiteral("mark"));
    meta->addWidget(mark);
    QLabel* count = taskLabel(shown.fileCount, caption, ThemeColor::Secondary, m_meta);
    count->setObjectName(QStringLiteral("fileCount"));
    meta->addWidget(count);
    meta->addWidget(taskStateLabel(shown.state, m_meta));
    // A failure takes the place of percent and rates. A presentation with a percent must also
    // carry both rates, as they are read unchecked; with neither failure nor percent the line ends
    // at the state.
    if (shown.failure) {
        QLabel* failure = taskLabel(*shown.failure, caption, ThemeColor::Secondary, m_meta);
        failure->setObjectName(QStringLiteral("failure"));
        failure->setToolTip(*shown.failure);
        meta->addWidget(failure);
    } else if (shown.percent) {
        meta->addWidget(taskPercentLabel(*shown.percent, m_meta));
        meta->addWidget(rateLabel(QStringLiteral("arrow.down"), *shown.downloadRate, QStringLiteral("downloadRate"), m_meta));
        meta->addWidget(rateLabel(QStringLiteral("arrow.up"), *shown.uploadRate, QStringLiteral("uploadRate"), m_meta));
    }
    meta->addStretch(1);

    applyTaskProgress(m_progress, shown.progress);
    renderButtons();
}

void TorrentTaskRow::renderButtons()
{
    QList<QUuid> previewFiles;
    for (const TorrentSelectedFile& file : m_inputs.previewFiles) {
        previewFiles << file.id;
    }
    // Progress reports render often, and replacing the buttons each time could take one away in
    // mid-click or close an open menu. The count test lets an empty button row be filled even when
    // both lists compare equal, as on a first render with nothing remembered.
    if (m_shownButtons == m_presentation.buttons && m_shownPreviewFiles == previewFiles
        && m_buttons->layout()->count() > 0) {
        return;
    }
    m_shownButtons = m_presentation.buttons;
    m_shownPreviewFiles = previewFiles;
    // The menu is a child of its button and goes with it, so the pointer is reset before the old
    // buttons are cleared.
    m_previewMenu = nullptr;
    QHBoxLayout* layout = clearButtons();
    for (const TaskRowButton& button : m_presentation.buttons) {
        QPushButton* push = taskButton(button, text(button.key), m_buttons);
        if (button.kind == TaskRowButton::Kind::previewMenu) {
            auto* menu = new QMenu(push);
            menu->setObjectName(QStringLiteral("previewMenu"));
            for (const TorrentSelectedFile& file : m_inputs.previewFiles) {
                QAction* entry = menu->addAction(file.name);
                // The file is captured by value, since the loop's reference ends with the list it
                // points into. The callback is copied before the call, because it may lead to
                // setInputs, which would replace the function while it runs.
                connect(entry, &QAction::triggered, this, [this, file] {
                    auto preview = m_inputs.preview;
                    if (preview) {
                        preview(file);
                    }
                });
            }
            push->setMenu(menu);
            m_previewMenu = menu;
        } else {
            // Copied because button refers into m_presentation, which the next render overwrites.
            const TaskRowButton::Kind kind = button.kind;
            connect(push, &QPushButton::clicked, this, [this, kind] { buttonPressed(kind); });
        }
        layout->addWidget(push);
    }
}

void TorrentTaskRow::buttonPressed(TaskRowButton::Kind kind)
{
    // Holds a copy of the callback, so it survives a setInputs made during its own call.
    std::function<void()> action;
    switch (kind) {
    // Opens the first file directly; a choice among several goes through the menu's entries, which
    // do not pass here.
    case TaskRowButton::Kind::preview:
        if (!m_inputs.previewFiles.isEmpty() && m_inputs.preview) {
            auto preview = m_inputs.preview;
            const TorrentSelectedFile file = m_inputs.previewFiles.first();
            preview(file);
        }
        return;
    case TaskRowButton::Kind::pause:
        action = m_inputs.pause;
        break;
    // Both kinds share the resume callback; the row itself does not tell the receiver which of
    // them was pressed.
    case TaskRowButton::Kind::resume:
    case TaskRowButton::Kind::redownload:
        action = m_inputs.resume;
        break;
    case TaskRowButton::Kind::showInLibrary:
        action = m_inputs.view;
        break;
    case TaskRowButton::Kind::cancel:
        action = m_inputs.cancel;
        break;
    case TaskRowButton::Kind::remove:
        action = m_inputs.remove;
        break;
    default:
        return;
    }
    // A callback left empty in the inputs makes the press do nothing; calling an empty
    // std::function would throw.
    if (action) {
        action();
    }
}

} // namespace quorvel
