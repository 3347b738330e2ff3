#pragma once
// The pieces both task rows are made of: the rounded frame with its selection border, the
// 80 x 48 tile, a label in a named style, the state label and the bordered buttons.

#include "app/downloads/DownloadTaskRowModel.h"

#include <QFrame>
#include <QPushButton>

class QHBoxLayout;
class QLabel;
class QProgressBar;

namespace quorvel {

class TaskRowFrame : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected)

public:
    explicit TaskRowFrame(QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Lays out the row both kinds share: the tile, then title, meta line and progress bar in a
    // column, then the buttons.
    void buildLayout(QWidget* tile);
    // Shows the selection and the title (its whole text as help), and empties the meta line,
    // which is small and made again on every change; returns its layout to fill.
    QHBoxLayout* restartMeta(const QString& title, bool selected);
    // Empties the button group for a new set of buttons; returns its layout.
    QHBoxLayout* clearButtons();

    QLabel* m_title = nullptr;
    QWidget* m_meta = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_buttons = nullptr;

private:
    bool m_selected = false;
};

// The tile behind a cover frame or a symbol.
class TaskRowTile : public QWidget {
    Q_OBJECT

public:
    explicit TaskRowTile(const QString& symbol, ThemeColor symbolColor, QWidget* parent = nullptr);
    void setImage(const QImage& image);
    bool hasImage() const { return !m_image.isNull(); }
    QSize sizeHint() const override { return {80, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    ThemeColor m_symbolColor;
    QImage m_image;
};

QLabel* taskLabel(const QString& text, const QFont& font, ThemeColor color, QWidget* parent);
// The whole percentage of the meta line, in digits that keep still (named "percent").
QLabel* taskPercentLabel(const QString& percent, QWidget* parent);
// The state's symbol (when it has one) and text in its colour, never shortened.
QWidget* taskStateLabel(const TaskRowStateLabel& label, QWidget* parent);
// A bordered button: symbol and title, or the symbol alone with the title as tooltip.
QPushButton* taskButton(const TaskRowButton& button, const QString& title, QWidget* parent);
// The small indicator or the bar under the meta line; nullptr for none.
void applyTaskProgress(QProgressBar* bar, const TaskRowProgress& progress);

} // namespace quorvel
