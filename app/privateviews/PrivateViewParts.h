#pragma once
// Small pieces the private views share: the tall text field, the prominent button, a symbol
// with a text, the spinning progress mark, the lock tile and the read-only view of a secret.
// GUI thread only.

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>

class QMimeData;

class QLabel;
class QPushButton;

namespace quorvel {

enum class TextStyle;

// The 40-point field of the unlock screen: control background, radius 9, a 1-point separator
// border that becomes the 2-point accent while focused.
QLineEdit* makeUnlockField(const QString& placeholderKey, bool secure, QWidget* parent);
// The accent-filled button of a form's main action.
void makeProminent(QPushButton* button);
// A symbol and a text in one row, both in `colour` and `style`.
QWidget* makeSymbolLabel(const QString& symbol, const QString& text, TextStyle style, const QColor& colour,
                         QWidget* parent);

// A small indeterminate progress mark.
class PrivateSpinner : public QWidget {
    Q_OBJECT
public:
    explicit PrivateSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

// The 48 x 48 tile with the lock above the title.
class PrivateLockTile : public QWidget {
    Q_OBJECT
public:
    explicit PrivateLockTile(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Read-only text that holds a secret (the recovery code). What is taken from it, by a mouse
// selection (X11's PRIMARY selection), a copy or a drag, carries the clipboard managers' "secret"
// hint, and the selection or clipboard it lands on is handed to the clipboard seam, which takes
// the secret off again after its lifetime or at its clear, as it does with the copy button's.
class SecretTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit SecretTextView(QWidget* parent = nullptr);

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    void clipboardChanged(int mode);

    mutable QPointer<QMimeData> m_made;
};

} // namespace quorvel
