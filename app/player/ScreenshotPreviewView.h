#pragma once

#include "app/player/ScreenshotPreview.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>




namespace quorvel {

class IconButton;
class PlayerModel;

// The card shown after a screenshot: the picture small, a larger sheet on click, reveal in the
// file manager, close. It closes itself 6 s after it was shown, or after the pointer left it or
// the sheet closed, never while hovered, enlarged or while a screen reader runs; and only while
// the model still holds this card's preview.
class ScreenshotPreviewView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int autoCloseMs = 6000;

    ScreenshotPreviewView(PlayerModel* model, ScreenshotPreview preview, QWidget* parent = nullptr);
    ~ScreenshotPreviewView() override;

    const ScreenshotPreview& preview() const { return m_preview; }
    bool hovering() const { return m_hovering; }
    bool expanded() const { return m_expanded; }
    void setHovering(bool hovering);
    void setExpanded(bool expanded);
    // Whether a screen reader is running; read from Qt's accessibility state unless set.
    void setScreenReaderRunning(bool running);
    bool isCountingDown() const { return m_countdown.isActive(); }

    // The actions of its buttons.
    void dismiss();
    void reveal();

    QDialog* sheet() const { return m_sheet; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void keyChanged();
    void countdownElapsed();
    void openSheet();

    QPointer<PlayerModel> m_model;
    ScreenshotPreview m_preview;
    bool m_hovering = false;
    bool m_expanded = false;
    bool m_screenReader = false;
    bool m_lastKey = true; // forces the first evaluation
    QTimer m_countdown;
    QPointer<QDialog> m_sheet;
};

} // namespace quorvel
