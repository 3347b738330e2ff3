/*
 * Declares a widget that holds its model by value and points at the child widgets showing it. The
 * public accessors hand out the model and some of those widgets, while repainting from the model
 * stays private in refresh() and rebuildParts().
 */
#pragma once
// The website composer's widgets: a thin layer over DownloadComposerModel, rebuilt from it on
// every change.

#include "app/downloads/DownloadComposerModel.h"

#include <QScrollArea>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace quorvel {

class DownloadInputStyle;
namespace composer {
class CheckList;
}

class DownloadComposerView final : public QWidget {
    Q_OBJECT

public:
    DownloadComposerView(DownloadCoordinator& manager, DownloadWindowState& state, QWidget* parent = nullptr);
    ~DownloadComposerView() override;

    // A mutable reference to the view's own member, valid only while the view lives.
    DownloadComposerModel& model() { return m_model; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* titleField() const { return m_title; }
    QComboBox* qualityPicker() const { return m_quality; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* cancelButton() const { return m_cancel; }
    composer::CheckList* partsList() const { return m_partsScroll; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildParts();

    // Held by value, so it is destroyed before the QWidget base deletes the child widgets;
    // anything that runs while those children are deleted must not touch the model.
    DownloadComposerModel m_model;
    // This and the widget pointers below start null, and the accessors return them unchecked.
    DownloadInputStyle* m_input = nullptr;
    QLineEdit* m_address = nullptr;
    QWidget* m_resolving = nullptr;
    QWidget* m_result = nullptr;
    QLineEdit* m_title = nullptr;
    QLabel* m_multiTitle = nullptr;
    QLabel* m_duration = nullptr;
    QLabel* m_qualityLabel = nullptr;
    QComboBox* m_quality = nullptr;
    QWidget* m_partsBlock = nullptr;
    QLabel* m_partsCount = nullptr;
    QPushButton* m_partsToggle = nullptr;
    composer::CheckList* m_partsScroll = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_adding = nullptr;
    QLabel* m_addingText = nullptr;
    QScrollArea* m_errorArea = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_primary = nullptr;
    bool m_appeared = false;
    QList<QString> m_shownParts;
    bool m_refreshing = false;
};

} // namespace quorvel
