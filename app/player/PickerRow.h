#pragma once

#include <QAbstractButton>

namespace quorvel {

// One row of a picker popover: a text on one line (cut in the middle when too long), a flexible
// gap of at least 8 px and a check mark that keeps its place when the row is not selected. The
// whole row is the click target; it never takes keyboard focus.
class PickerRow final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected)

public:
    PickerRow(const QString& text, int height, const QFont& font, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_height;
    bool m_selected = false;
    bool m_hovered = false;
};

} // namespace quorvel
