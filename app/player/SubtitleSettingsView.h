#pragma once

#include "app/player/SubtitleSettingsModel.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace quorvel {

class PlayerModel;
class PlayerSession;

// The subtitle panel beside the video: the two slots' track, delay and position, and the import
// of subtitle files. A thin view over `SubtitleSettingsModel`; the host gives it its size and
// place and hides it through `close`.
class SubtitleSettingsView final : public QWidget {
    Q_OBJECT

public:
    SubtitleSettingsView(PlayerModel& model, PlayerSession& session, std::function<void()> close,
                         QWidget* parent = nullptr);
    ~SubtitleSettingsView() override;

    SubtitleSettingsModel& panelModel() { return m_model; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshTracks();
    void takeTypedDelay();
    QString delayText() const;

    SubtitleSettingsModel m_model;
    QWidget* m_content = nullptr;
    QAbstractButton* m_primaryButton = nullptr;
    QAbstractButton* m_secondaryButton = nullptr;
    QComboBox* m_trackPicker = nullptr;
    QLabel* m_noTracks = nullptr;
    QLabel* m_timingUnavailable = nullptr;
    QWidget* m_delaySection = nullptr;
    QLineEdit* m_delayField = nullptr;
    QWidget* m_positionSection = nullptr;
    QLabel* m_positionValue = nullptr;
    QSlider* m_positionSlider = nullptr;
    bool m_refreshing = false;
};

} // namespace quorvel
