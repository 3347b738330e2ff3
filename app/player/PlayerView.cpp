#include "app/player/PlayerView.h"

#include "app/kit/DesktopServices.h"
#include "app/player/AudioPlaybackView.h"
#include "app/player/PlayerModel.h"
#include "app/player/ScreenshotPreviewView.h"
#include "playback/PlayerSession.h"
#include "platform/Strings.h"

#include <QStackedLayout>

namespace quorvel {

PlayerView::PlayerView(PlayerModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("playerView"));
    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    m_audio = new AudioPlaybackView(this);
    m_audio->hide();
    stack->addWidget(m_audio);
    if (QWidget* surface = model.engine().surface()) {
        stack->addWidget(surface);
    }
    connect(&model.session(), &PlayerSession::snapshotChanged, this, [this] { refreshAudio(); });
    connect(&model, &PlayerModel::screenshotPreviewChanged, this, [this] { refreshCard(); });
    connect(&model, &PlayerModel::errorKeyChanged, this, [this] { presentError(); });
}

void PlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void PlayerView::refreshAudio()
{
    const bool audioOnly = m_model.engine().audioOnly();
    if (audioOnly) {
        m_audio->setSource(m_model.engine().currentURL(), m_model.session().fileName().value_or(QString()));
        if (!m_audio->isVisible()) {
            m_audio->show();
            m_audio->raise();
        }
    } else if (m_audio->isVisible()) {
        m_audio->hide();
    }
}

void PlayerView::refreshCard()
{
    delete m_card.data();
    const auto& preview = m_model.screenshotPreview();
    if (!preview) {
        return;
    }
    m_card = new ScreenshotPreviewView(&m_model, *preview, this);
    m_card->adjustSize();
    placeCard();
    m_card->show();
    m_card->raise();
}

void PlayerView::placeCard()
{
    if (m_card) {
        m_card->move(width() - m_card->width() - 16, height() - m_card->height() - 16);
    }
}

void PlayerView::presentError()
{
    const auto key = m_model.errorKey();
    if (!key || m_alertOpen) {
        return;
    }
    m_alertOpen = true;
    QPointer<PlayerView> self(this);
    AlertOptions alert;
    alert.title = localized(QStringLiteral("cannot_complete_action"));
    alert.message = localized(*key);
    DesktopServices::current().alert(window(), alert, [self](int) {
        if (!self) {
            return;
        }
        self->m_alertOpen = false;
        self->m_model.setErrorKey(std::nullopt);
    });
}

} // namespace quorvel
