#pragma once
// The welcome screen that fills an empty player window: the mark, the title, the drop hint, the
// open-file button and the library and network tiles (WelcomeActionsView), and, for the main
// player with history, the recent playback list beside or below them (WelcomeView).

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace quorvel {

class ContinuousPlayback;
class PlayerModel;
class RecentPlaybackView;

// A shortcut tile: symbol over text, a rounded background that brightens under the pointer and
// when pressed, and a slight shrink while pressed (none with reduced motion).
class WelcomeShortcutButton final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName CONSTANT)
public:
    WelcomeShortcutButton(const QString& titleKey, const QString& symbol, QWidget* parent = nullptr);

    QString symbolName() const { return m_symbol; }
    // No press motion when the desktop asks for less motion, or a test says so.
    static void setReduceMotion(bool reduce);
    static bool reduceMotion();

    // The style's derived values.
    bool isPressedTile() const { return isEnabled() && isDown(); }
    bool isHighlighted() const { return isEnabled() && (m_hovering || isDown()); }
    bool isHovering() const { return m_hovering; }
    double backgroundOpacity() const;
    double borderOpacity() const;
    double drawnScale() const { return m_scale; }
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.45; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followPressed();

    QString m_symbol;
    bool m_hovering = false;
    double m_scale = 1.0;
    QVariantAnimation m_pressAnimation;
};

class WelcomeActionsView final : public QWidget {
    Q_OBJECT
public:
    WelcomeActionsView(PlayerModel& model, const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QLabel* titleLabel() const { return m_title; }
    QPushButton* openButton() const { return m_open; }
    WelcomeShortcutButton* libraryTile() const { return m_libraryTile; }
    WelcomeShortcutButton* networkTile() const { return m_networkTile; }

private:
    QPointer<PlayerModel> m_model;
    QLabel* m_title = nullptr;
    QPushButton* m_open = nullptr;
    WelcomeShortcutButton* m_libraryTile = nullptr;
    WelcomeShortcutButton* m_networkTile = nullptr;
};

class WelcomeView final : public QWidget {
    Q_OBJECT
public:
    WelcomeView(PlayerModel& model, ContinuousPlayback& library, const QString& title, bool wide,
                QWidget* parent = nullptr);

    void setWide(bool wide);
    bool wide() const { return m_wide; }
    void setTitle(const QString& title) { m_actions->setTitle(title); }

    // The derived arrangement.
    bool historyPresent() const;
    bool recentShown() const;
    bool sideBySide() const;
    int padding() const { return sideBySide() ? 36 : 28; }
    int cardMaximumWidth() const { return sideBySide() ? 800 : 440; }

    WelcomeActionsView* actions() const { return m_actions; }
    QWidget* separator() const { return m_separator; }
    RecentPlaybackView* recent() const { return m_recent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void arrange();

    PlayerModel& m_model;
    QPointer<ContinuousPlayback> m_library;
    bool m_wide;
    WelcomeActionsView* m_actions = nullptr;
    QWidget* m_separator = nullptr;
    RecentPlaybackView* m_recent = nullptr;
    QBoxLayout* m_layout = nullptr;
    int m_arrangement = -1;
};

// What the player window's welcome area holds while nothing is loaded: the welcome screen for the
// main player with a library, else the actions alone at most 300 wide; centred. The host tells
// it whether the column is wide (at least 820 points) through the dynamic property "wide", and
// sets the title on the label named "welcomeTitle".
class WelcomeContent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideWidth = 820;

    explicit WelcomeContent(PlayerModel& model, const QString& title = {}, QWidget* parent = nullptr);

    WelcomeView* welcome() const { return m_welcome; }
    WelcomeActionsView* actionsOnly() const { return m_actionsOnly; }

protected:
    bool event(QEvent* event) override;

private:
    void build();

    PlayerModel& m_model;
    QString m_title;
    QHBoxLayout* m_row = nullptr;
    QPointer<WelcomeView> m_welcome;
    QPointer<WelcomeActionsView> m_actionsOnly;
};

} // namespace quorvel
