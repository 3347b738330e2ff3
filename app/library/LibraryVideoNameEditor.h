#pragma once
// The sheet that gives a library video a new name. It only refuses an empty name itself; the
// save action applies the naming rules.

#include "app/library/LibraryEditingSheet.h"

namespace quorvel {

class LibraryVideoNameEditor : public LibraryEditingSheet {
    Q_OBJECT
public:
    using Save = std::function<void(const QString& name)>;

    LibraryVideoNameEditor(const QString& name, Save save, QWidget* parent = nullptr);

protected:
    void runSave(const QString& text) override { m_save(text); }

private:
    Save m_save;
};

} // namespace quorvel
