#pragma once
// Small widgets the home views share: a label that cuts its text to its width, and a row that
// reacts to clicks over its whole rectangle (dividers and symbol labels come from the kit).

#include "app/kit/SmallWidgets.h"

#include <QAbstractButton>
#include <QLabel>

namespace quorvel {

// A text too wide for one line of `width`, on two: the first ends where the line breaks, the
// rest is cut with `mode` (one cut line when it cannot break).
QStringList twoLines(const QString& text, const QFont& font, int width, Qt::TextElideMode mode);

// One line, cut with `mode` to the width it gets; the size hint asks for little width.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent = nullptr);
    const QString& fullText() const { return m_full; }
    // At most `lines` lines (1 or 2); the cut is made in the text's last line.
    void setMaximumLines(int lines);
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList lines(int width) const;

    QString m_full;
    Qt::TextElideMode m_mode;
    int m_maximumLines = 1;
};

// A plain button whose whole rectangle (padding included) is clickable; it draws only its
// children, with a faint background while pressed.
class HomeRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit HomeRowButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvel
