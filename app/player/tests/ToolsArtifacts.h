#pragma once
// Screenshots of the player's tool windows and panels, kept as test artifacts to look at.

#include "app/kit/Theme.h"

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace quorvel::test {

// The application's look, as the program sets it, for the widgets a test shows.
inline void applyTheme()
{
    static const bool applied = [] {
        Theme::apply(*qApp);
        return true;
    }();
    (void)applied;
}

inline bool saveArtifact(QWidget& widget, const QString& name)
{
    const QString folder = QDir::current().filePath(QStringLiteral("artifacts/player"));
    QDir().mkpath(folder);
    return widget.grab().save(QDir(folder).filePath(name));
}

} // namespace quorvel::test
