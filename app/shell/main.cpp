// Quorvel's entry point: one instance per data folder; a second launch hands what it was given to
// the running instance and ends.
#include "app/kit/DesktopServices.h"
#include "app/kit/Theme.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OpenRequestChannel.h"
#include "platform/AppFolders.h"
#include "platform/BundleInfo.h"
#include "platform/DataFolderLock.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignal.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>

#include <cstdio>

using namespace quorvel;

namespace {

bool anyWindowVisible()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow()) {
            return true;
        }
    }
    return false;
}

// Another instance holds the data folder and cannot be reached: nothing is opened here.
void sayThatQuorvelIsBusy()
{
    const QString name = BundleInfo::displayName();
    std::fprintf(stderr, "%s: another instance holds the data folder and does not answer; nothing was opened\n",
                 qPrintable(name));
    AlertOptions alert;
    alert.style = AlertOptions::Style::Warning;
    alert.title = localized(QStringLiteral("instance_busy")).arg(name);
    alert.message = localized(QStringLiteral("instance_busy_message")).arg(name);
    alert.buttons = {localized(QStringLiteral("ok"))};
    DesktopServices::current().alertAndWait(nullptr, alert);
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

    const OpenRequest request =
        OpenRequestChannel::requestFromArguments(QApplication::arguments().mid(1), QDir::currentPath());
    for (const QString& address : request.unopened) {
        std::fprintf(stderr, "%s: %s was not opened: only files on this computer can be opened this way\n",
                     qPrintable(BundleInfo::displayName()), qPrintable(address));
    }

    // Two processes never work on one data folder: the instance holds it locked for its whole life.
    // A launch that finds it held hands its request to the instance and waits for it, however
    // busy it is, and never opens the stores.
    DataFolderLock lock(AppFolders::applicationSupport());
    const DataFolderLock::State state = lock.tryAcquire();
    const QString channelPath = OpenRequestChannel::defaultPath();
    if (state != DataFolderLock::State::held) {
        OpenRequestChannel::HandOver outcome = OpenRequestChannel::HandOver::unreachable;
        if (!channelPath.isEmpty()) {
            // A folder that cannot be locked tells nothing about an instance: then only the
            // channel does (as before there was a lock).
            outcome = OpenRequestChannel::handOver(channelPath, request, [&lock, state] {
                return state == DataFolderLock::State::heldElsewhere
                    && lock.tryAcquire() == DataFolderLock::State::heldElsewhere;
            });
        } else if (state == DataFolderLock::State::unavailable) {
            outcome = OpenRequestChannel::HandOver::instanceGone;
        }
        if (outcome == OpenRequestChannel::HandOver::delivered) {
            return 0;
        }
        if (outcome == OpenRequestChannel::HandOver::unreachable) {
            Theme::apply(app);
            sayThatQuorvelIsBusy();
            return 1;
        }
        // The instance ended meanwhile: this launch takes its place (and holds the lock now).
    }
    if (!lock.isHeld()) {
        SystemLog::log("Quorvel: the data folder cannot be locked (%d)", lock.error().value());
    }
    // Listening before the rest starts: a launch that comes meanwhile waits in the socket's queue.
    OpenRequestChannel channel;
    if (!channelPath.isEmpty()) {
        channel.listen(channelPath);
    }
    Theme::apply(app);

    AppDelegate delegate;
    QObject::connect(&channel, &OpenRequestChannel::openRequested, &delegate, &AppDelegate::openURLs);
    QObject::connect(&channel, &OpenRequestChannel::unopenedRequested, &delegate, &AppDelegate::reportUnopened);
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
    if (!request.files.isEmpty()) {
        delegate.openURLs(request.files);
    }
    delegate.applicationDidFinishLaunching();
    // After start-up, so that the player window with its message comes in front of the home window.
    if (!request.unopened.isEmpty()) {
        delegate.reportUnopened(request.unopened);
    }
    return app.exec();
}
