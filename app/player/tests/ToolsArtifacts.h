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

// Where the player's screenshots land: artifacts/player beside the test program.
inline QString artifactPath(const QString& name)
{
    const QString folder = QDir::current().filePath(QStringLiteral("artifacts/player"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

inline bool saveArtifact(QWidget& widget, const QString& name)
{
    return widget.grab().save(artifactPath(name));
}

} // namespace quorvel::test
