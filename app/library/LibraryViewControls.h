#pragma once
// The row of controls in the header of a video page: the search field, the grid/list switch
// and the sort menu. It owns no data: every control reads and writes through the host's
// bindings, and refresh() shows the bound values again.

#include "data/MediaLibrarySort.h"

#include <QWidget>

#include <functional>

class QActionGroup;
class QLineEdit;
class QMenu;

namespace quorvel {

class IconButton;

class LibraryViewControls : public QWidget {
    Q_OBJECT
public:
    template <typename T>
    struct Binding {
        std::function<T()> get;
        std::function<void(T)> set;
    };

    LibraryViewControls(Binding<QString> search, Binding<bool> searchFocused, Binding<QString> layout,
                        Binding<MediaLibrarySort> sort, Binding<bool> sortAscending, bool layoutDisabled,
                        QWidget* parent = nullptr);

    void refresh();

    QLineEdit* searchField() const { return m_field; }
    IconButton* gridButton() const { return m_grid; }
    IconButton* listButton() const { return m_list; }
    IconButton* sortButton() const { return m_sortButton; }
    QMenu* sortMenu() const { return m_menu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Binding<QString> m_search;
    Binding<bool> m_searchFocused;
    Binding<QString> m_layout;
    Binding<MediaLibrarySort> m_sort;
    Binding<bool> m_sortAscending;

    QLineEdit* m_field = nullptr;
    IconButton* m_grid = nullptr;
    IconButton* m_list = nullptr;
    IconButton* m_sortButton = nullptr;
    QMenu* m_menu = nullptr;
    QActionGroup* m_keys = nullptr;
    QActionGroup* m_directions = nullptr;
};

} // namespace quorvel
