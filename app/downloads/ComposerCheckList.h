#pragma once
// The composers' lists of check rows (a torrent's files, a video's parts): a recycled item view
// over a model, so a list of any length costs only the rows on screen. The rows ask whether
// they are checked while they paint, so a change of the choice repaints without a rebuild.

#include <QAbstractListModel>
#include <QListView>

#include <functional>

namespace quorvel::composer {

class CheckListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    struct Row {
        QVariant key;
        QString title;
        QString trailing;
    };
    static constexpr int trailingRole = Qt::UserRole + 1;
    static constexpr int keyRole = Qt::UserRole + 2;

    explicit CheckListModel(QObject* parent = nullptr);
    void setRows(QList<Row> rows);
    void setIsChecked(std::function<bool(const QVariant& key)> isChecked) { m_isChecked = std::move(isChecked); }
    const QList<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<Row> m_rows;
    std::function<bool(const QVariant&)> m_isChecked;
};

class CheckList final : public QListView {
    Q_OBJECT

public:
    struct Look {
        int rowHeight;
        int verticalPadding;
        int horizontalPadding;
        int lines = 1;
        bool dividers = false;
    };

    CheckList(Look look, QWidget* parent = nullptr);

    CheckListModel& rows() { return m_model; }
    // What a click or the space bar asks for: the key of the row and its new state.
    void setToggled(std::function<void(const QVariant& key, bool checked)> toggled) { m_toggled = std::move(toggled); }
    // The choice changed: repaint what is on screen.
    void refreshChecks();
    // The row's check box, as the user sees it (for tests).
    bool isRowChecked(int row) const;
    QRect rowRect(int row) const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void toggle(const QModelIndex& index);

    CheckListModel m_model;
    std::function<void(const QVariant&, bool)> m_toggled;
};

} // namespace quorvel::composer
