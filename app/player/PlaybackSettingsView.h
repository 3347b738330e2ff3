#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QComboBox;
class QLabel;
class QSlider;

namespace quorvel {

class ScreenshotSettings;
class UserDefaults;

// The whole content of the settings window: the status-bar switch, the skip distance and the
// screenshot options. Every control writes through at once and the view redraws whenever the
// screenshot settings, the status item's switch or the stored seek interval change.
// `menuBar` is the status-bar controller, read and written through its "isEnabled" property.
// GUI thread only.
class PlaybackSettingsView final : public QWidget {
    Q_OBJECT

public:
    PlaybackSettingsView(ScreenshotSettings& screenshots, QObject* menuBar, UserDefaults& defaults,
                         QWidget* parent = nullptr);

public Q_SLOTS:
    // Reads everything again (also done on every change signal and when shown).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void chooseSeekInterval(int index);
    void presentDirectoryError();

    ScreenshotSettings& m_screenshots;
    QPointer<QObject> m_menuBar;
    UserDefaults& m_defaults;
    QAbstractButton* m_menuBarSwitch = nullptr;
    QComboBox* m_seekInterval = nullptr;
    QAbstractButton* m_saveSwitch = nullptr;
    QWidget* m_folderRow = nullptr;
    QLabel* m_folder = nullptr;
    QWidget* m_formatRow = nullptr;
    QComboBox* m_format = nullptr;
    QWidget* m_qualityRow = nullptr;
    QSlider* m_quality = nullptr;
    QLabel* m_qualityValue = nullptr;
    QAbstractButton* m_clipboardSwitch = nullptr;
    QAbstractButton* m_subtitlesSwitch = nullptr;
    QAbstractButton* m_previewSwitch = nullptr;
    bool m_alertOpen = false;
    bool m_refreshing = false;
};

} // namespace quorvel
