#pragma once
// The sheet that creates a library group or edits one: a name and one of the twelve icons.
// It only refuses an empty name itself; the save action applies the naming rules.

#include "app/library/LibraryEditingSheet.h"
#include "data/LibraryGroup.h"

#include <QList>

class QAbstractButton;

namespace quorvel {

class LibraryGroupEditor : public LibraryEditingSheet {
    Q_OBJECT
public:
    using Save = std::function<void(const QString& name, LibraryGroup::Icon icon)>;

    LibraryGroupEditor(const std::optional<LibraryGroup>& group, Save save, QWidget* parent = nullptr);

    LibraryGroup::Icon icon() const { return m_icon; }
    void setIcon(LibraryGroup::Icon icon);
    // One per icon, in the order of LibraryGroup::Icon's cases.
    const QList<QAbstractButton*>& iconButtons() const { return m_iconButtons; }

protected:
    void runSave(const QString& text) override;

private:
    Save m_save;
    LibraryGroup::Icon m_icon;
    QList<QAbstractButton*> m_iconButtons;
};

} // namespace quorvel
