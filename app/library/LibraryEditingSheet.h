#pragma once
// The one form of the library's editing sheets (group editor, rename): a title, one text field
// that takes the focus and whose Return saves, optional extra content, a failure line, and
// Cancel (Escape) and Save (Return), Save disabled while the trimmed text is empty. The save
// action gets the text as typed; a LibraryFailure's code goes to the failure line, any other
// failure shows the sheet's fallback key. A successful save closes the sheet. GUI thread only.

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class LibraryEditingSheet : public QDialog {
    Q_OBJECT
public:
    LibraryEditingSheet(const QString& titleKey, const QString& placeholderKey, const QString& text, int width,
                        QString fallbackKey, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* failureLabel() const { return m_failure; }
    // The message key of the last failed save.
    std::optional<QString> error() const { return m_error; }

    // Runs the save action once, as the Save button and Return do.
    void save();

protected:
    // Extra content goes between the field and the failure line.
    QVBoxLayout* body() const { return m_body; }
    virtual void runSave(const QString& text) = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshSave();

    QString m_fallbackKey;
    std::optional<QString> m_error;
    QLabel* m_title = nullptr;
    QLineEdit* m_field = nullptr;
    QVBoxLayout* m_body = nullptr;
    QLabel* m_failure = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace quorvel
