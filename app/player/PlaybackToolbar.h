#pragma once

#include "app/kit/IconButton.h"
#include "app/player/PlaybackToolbarModel.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace quorvel {

class Popover;
class UserDefaults;

// The look shared by every symbol button of the toolbar: 15 px symbol in a 30 x 32 frame (21 px
// in 38 x 32 when prominent), a soft rounded background while its panel or mode is on. It never
// takes keyboard focus, so keys keep reaching the player.
class ToolbarIconButton final : public IconButton {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive)

public:
    ToolbarIconButton(const QString& symbolName, bool prominent, QWidget* parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    // The help text doubles as the accessible name.
    void setHelp(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active = false;
};

// A continuous horizontal slider over a range of doubles, drawn for the dark bar. Dragging
// reports each value and the start and end of the drag; nothing else.
class PlaybackSlider final : public QWidget {
    Q_OBJECT

public:
    explicit PlaybackSlider(QWidget* parent = nullptr);

    double value() const { return m_value; }
    double maximum() const { return m_maximum; }
    bool isDragging() const { return m_dragging; }
    void setRange(double maximum);
    // Moves the thumb without reporting anything.
    void setValue(double value);
    // The value under an x position of the widget.
    double valueAt(int x) const;
    // The x position of a value (the thumb's centre).
    int positionOf(double value) const;

    QSize sizeHint() const override { return {200, 16}; }

Q_SIGNALS:
    void valueEdited(double value);
    void editingChanged(bool editing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void endDrag();

    double m_maximum = 0;
    double m_value = 0;
    bool m_dragging = false;
};

// The floating control bar of a player window: the timeline row (elapsed time, seek slider,
// duration) and the controls row (volume, library, status, transport, speed, tools menu, queue
// and history, audio track, subtitles, picture in picture, full screen). It draws what its
// model says and forwards clicks; the tools menu button is placed by its owner into
// `toolsMenuSlot()`.
class PlaybackToolbar final : public QWidget {
    Q_OBJECT

public:
    using Binding = PlaybackToolbarModel::Binding;

    PlaybackToolbar(PlayerModel& model, Binding showsSubtitles, Binding interacting, bool compact,
                    UserDefaults& defaults, QWidget* parent = nullptr);
    ~PlaybackToolbar() override;

    PlaybackToolbarModel& toolbarModel() const { return *m_toolbar; }
    void setCompact(bool compact);

    // Where the tools menu button goes (between the speed and the queue buttons).
    QWidget* toolsMenuSlot() const { return m_toolsSlot; }
    // Puts `button` (taken over) into the tools menu slot, replacing what was there.
    void setToolsMenuButton(QWidget* button);
    ToolbarIconButton* subtitlesButton() const { return m_subtitles; }
    PlaybackSlider* seekSlider() const { return m_slider; }

    // The bar's shape inside the widget (the rest is room for its shadow).
    QRect barRect() const;
    // Redraws from the model; only what changed is touched.
    void refresh();

    // Toggles full screen of the window that holds `widget`; nothing without a window.
    static void toggleFullScreen(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ToolbarIconButton* makeButton(const QString& objectName, const QString& symbol, bool prominent = false);
    void syncPopovers();
    Popover* openPopover(QPointer<Popover>& popover, QWidget* anchor, QWidget* content, int margin,
                         std::function<void()> closed);
    void refreshSeekPosition();

    PlayerModel& m_model;
    UserDefaults& m_defaults;
    std::unique_ptr<PlaybackToolbarModel> m_toolbar;

    QWidget* m_timelineRow = nullptr;
    QLabel* m_elapsed = nullptr;
    PlaybackSlider* m_slider = nullptr;
    QLabel* m_duration = nullptr;

    ToolbarIconButton* m_volume = nullptr;
    ToolbarIconButton* m_library = nullptr;
    QWidget* m_status = nullptr;
    QLabel* m_statusText = nullptr;
    QLabel* m_statusSymbol = nullptr;
    QWidget* m_transport = nullptr;
    QHBoxLayout* m_transportLayout = nullptr;
    ToolbarIconButton* m_previous = nullptr;
    ToolbarIconButton* m_skipBackward = nullptr;
    ToolbarIconButton* m_playPause = nullptr;
    ToolbarIconButton* m_skipForward = nullptr;
    ToolbarIconButton* m_next = nullptr;
    QAbstractButton* m_speed = nullptr;
    QWidget* m_toolsSlot = nullptr;
    ToolbarIconButton* m_queue = nullptr;
    ToolbarIconButton* m_audio = nullptr;
    ToolbarIconButton* m_subtitles = nullptr;
    ToolbarIconButton* m_pip = nullptr;
    ToolbarIconButton* m_fullScreen = nullptr;

    QPointer<Popover> m_volumePopover;
    QPointer<Popover> m_speedPopover;
    QPointer<Popover> m_audioPopover;
    PlaybackSlider* m_volumeSlider = nullptr;
    QLabel* m_volumePercent = nullptr;
};

} // namespace quorvel
