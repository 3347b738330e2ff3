// Until the shell's start-up and menus exist: one plain window that plays the files named on the
// command line through the main player.
#include "app/kit/DesktopServices.h"
#include "app/kit/Theme.h"
#include "app/player/AudioPlaybackView.h"
#include "app/player/PlayerModel.h"
#include "app/player/ScreenshotPreviewView.h"
#include "playback/PlayerSession.h"
#include "platform/Strings.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

using namespace quorvel;

namespace {

class PlayerHostWindow final : public QWidget {
public:
    explicit PlayerHostWindow(PlayerModel& model) : m_model(model)
    {
        setWindowTitle(QStringLiteral("Quorvel"));
        resize(960, 540);
        auto* stack = new QStackedLayout(this);
        stack->setStackingMode(QStackedLayout::StackAll);
        stack->setContentsMargins(0, 0, 0, 0);
        // The video view must be inside the window before the window is first shown: it makes
        // its GL context then.
        m_audio = new AudioPlaybackView(this);
        m_audio->hide();
        stack->addWidget(m_audio);
        if (QWidget* surface = model.engine().surface())
            stack->addWidget(surface);

        connect(&model.session(), &PlayerSession::snapshotChanged, this, [this] { refreshAudio(); });
        connect(&model, &PlayerModel::screenshotPreviewChanged, this, [this] { refreshCard(); });
        connect(&model, &PlayerModel::errorKeyChanged, this, [this] { presentError(); });
        connect(&model.session(), &PlayerSession::fileNameChanged, this, [this] {
            setWindowTitle(m_model.session().fileName().value_or(QStringLiteral("Quorvel")));
        });
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeCard();
    }

private:
    void refreshAudio()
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

    void refreshCard()
    {
        delete m_card.data();
        const auto& preview = m_model.screenshotPreview();
        if (!preview)
            return;
        m_card = new ScreenshotPreviewView(&m_model, *preview, this);
        m_card->adjustSize();
        placeCard();
        m_card->show();
        m_card->raise();
    }

    void placeCard()
    {
        if (m_card)
            m_card->move(width() - m_card->width() - 16, height() - m_card->height() - 16);
    }

    void presentError()
    {
        const auto key = m_model.errorKey();
        if (!key || m_alertOpen)
            return;
        m_alertOpen = true;
        QPointer<PlayerHostWindow> self(this);
        AlertOptions alert;
        alert.title = localized(QStringLiteral("cannot_complete_action"));
        alert.message = localized(*key);
        DesktopServices::current().alert(this, alert, [self](int) {
            if (!self)
                return;
            self->m_alertOpen = false;
            self->m_model.setErrorKey(std::nullopt);
        });
    }

    PlayerModel& m_model;
    AudioPlaybackView* m_audio = nullptr;
    QPointer<ScreenshotPreviewView> m_card;
    bool m_alertOpen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    Theme::apply(app);

    PlayerModel model(false, false);
    PlayerHostWindow window(model);
    QList<QUrl> files;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!argument.startsWith(QLatin1Char('-')))
            files << QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
    }
    if (!files.isEmpty())
        model.open(files, false);
    window.show();
    return app.exec();
}
