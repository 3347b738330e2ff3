#pragma once
// The player window's content: the video column (video surface or audio presentation, welcome
// area, playback overlays, the self-hiding toolbar, the error card), the title bar, one side
// panel, drops of local files, the screenshot card and the window's one alert.
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

namespace quorvel {

class PlaybackToolbar;
class PlayerModel;
class PlayerSession;
class PlayerViewModel;
class ScreenshotPreviewView;
class UserDefaults;
class VideoSurface;
class WindowActivityReader;

class PlayerView final : public QWidget {
    Q_OBJECT

public:
    // Embeds the engine's surface at once: the window must hold it before it is first shown.
    // The model must outlive the view.
    explicit PlayerView(PlayerModel& model, QWidget* parent = nullptr);
    // The same over other user defaults (tests).
    PlayerView(PlayerModel& model, UserDefaults& defaults, QWidget* parent = nullptr);
    ~PlayerView() override;

    PlayerViewModel& viewModel() const { return *m_viewModel; }
    PlaybackToolbar* toolbar() const { return m_toolbar; }
    VideoSurface& videoSurface() const { return *m_surface; }
    QWidget* videoColumn() const;

    // What the welcome area shows while nothing is loaded (taken over; replaces the plain
    // open action). The view tells it whether the column is wide (at least 820 px) through the
    // dynamic property "wide".
    void setWelcomeContent(QWidget* content);
    // Makers of the two side panels and of the network-address sheet's content, set by whoever
    // provides them; without one, the panel or sheet is not shown. The subtitle panel's maker
    // makes a `SubtitleSettingsView` unless replaced.
    std::function<QWidget*(PlayerModel&)> makeLibraryPanel;
    std::function<QWidget*(PlayerModel&, PlayerSession&, std::function<void()> close)> makeSubtitlePanel;
    std::function<QWidget*(PlayerModel&)> makeNetworkAddressView;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Column;
    friend class Column;

    void build(UserDefaults& defaults);
    void layoutColumn();
    void refresh();
    void restack();
    void refreshPresentation();
    void refreshSidePanel();
    void refreshCard();
    void applyControlsVisibility(bool animated);
    void presentError();
    void menuClosed(QObject* menu);
    void presentNetworkSheet();

    PlayerModel& m_model;
    std::unique_ptr<PlayerViewModel> m_viewModel;
    Column* m_column = nullptr;
    VideoSurface* m_surface = nullptr;
    QWidget* m_welcome = nullptr;
    QWidget* m_welcomeContent = nullptr;
    QWidget* m_overlay = nullptr;
    PlaybackToolbar* m_toolbar = nullptr;
    QWidget* m_errorCard = nullptr;
    QWidget* m_dropOutline = nullptr;
    QWidget* m_titleBar = nullptr;
    QWidget* m_sidePanel = nullptr;
    QWidget* m_sideContent = nullptr;
    int m_sideKind = 0;
    WindowActivityReader* m_activity = nullptr;
    QPointer<ScreenshotPreviewView> m_card;
    QPointer<QObject> m_sideAnimation;
    bool m_alertOpen = false;
    QPointer<QWidget> m_sheet;
    QSet<QObject*> m_openMenus;
};

} // namespace quorvel
