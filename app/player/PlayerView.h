#pragma once
// The player window's content: the video surface, or the audio-only presentation for audio,
// the screenshot card and the window's one alert for the model's failures.
#include <QPointer>
#include <QWidget>

namespace quorvel {

class AudioPlaybackView;
class PlayerModel;
class ScreenshotPreviewView;

class PlayerView final : public QWidget {
    Q_OBJECT
public:
    // Embeds the engine's surface at once: the window must hold it before it is first shown.
    explicit PlayerView(PlayerModel& model, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshAudio();
    void refreshCard();
    void placeCard();
    void presentError();

    PlayerModel& m_model;
    AudioPlaybackView* m_audio = nullptr;
    QPointer<ScreenshotPreviewView> m_card;
    bool m_alertOpen = false;
};

} // namespace quorvel
