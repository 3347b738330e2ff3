// Quorvel's entry point: one instance per user; a second launch hands its files over and ends.
#include "app/kit/Theme.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OpenRequestChannel.h"
#include "platform/BundleInfo.h"
#include "platform/TerminationSignal.h"

#include <QApplication>
#include <QFileInfo>
#include <QSessionManager>
#include <QTimer>

using namespace quorvel;

namespace {

// Local files named on the command line; anything else is not opened from here.
QList<QUrl> filesFromArguments(const QStringList& arguments)
{
    QList<QUrl> files;
    for (const QString& argument : arguments) {
        if (argument.startsWith(u'-')) {
            continue;
        }
        if (argument.startsWith(QStringLiteral("file:"))) {
            const QUrl url(argument);
            if (url.isLocalFile()) {
                files << url;
            }
        } else if (!argument.contains(QStringLiteral("://"))) {
            files << QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
        }
    }
    return files;
}

bool anyWindowVisible()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow()) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The window class and the desktop file name are what the desktop entry names, so that
    // launchers group Quorvel's windows under it.
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QGuiApplication::setDesktopFileName(BundleInfo::bundleIdentifier());
    QApplication::setApplicationVersion(BundleInfo::value(QStringLiteral("CFBundleShortVersionString")).toString());
    QApplication::setQuitOnLastWindowClosed(false);

    const QList<QUrl> files = filesFromArguments(QApplication::arguments().mid(1));
    const QString channelPath = OpenRequestChannel::defaultPath();
    if (!channelPath.isEmpty() && OpenRequestChannel::sendToRunningInstance(channelPath, files, 1500)) {
        return 0;
    }
    Theme::apply(app);

    AppDelegate delegate;
    OpenRequestChannel channel;
    if (!channelPath.isEmpty()) {
        channel.listen(channelPath);
    }
    QObject::connect(&channel, &OpenRequestChannel::openRequested, &delegate, &AppDelegate::openURLs);
    QObject::connect(&channel, &OpenRequestChannel::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(anyWindowVisible()); });

    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::requested, &delegate, [&delegate] { delegate.quit(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate, [&delegate](QSessionManager&) { delegate.quit(); });
    QObject::connect(&delegate, &AppDelegate::terminationReplied, &app, [](bool terminate) {
        if (terminate) {
            QCoreApplication::quit();
        }
    });

    // Files given at launch arrive as an open request before start-up finishes.
    if (!files.isEmpty()) {
        delegate.openURLs(files);
    }
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
