/*
 * Keeps the screenshot preferences in memory and in the user defaults, and turns a folder the user
 * picks into a stored path and bookmark. Changes pass through setOptions(): callers copy
 * m_options, alter a field and hand the whole value back. Turning saving on without a bookmark
 * leads to chooseDirectory(), whose answer arrives in a callback that adopts the folder through
 * useDirectory() and then switches saving on.
 */
#include "app/player/ScreenshotSettings.h"

#include "app/kit/DesktopServices.h"
#include "platform/AppFolders.h"
#include "platform/Bookmark.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <system_error>

namespace quorvel {

namespace {

std::shared_ptr<ScreenshotSettings>& sharedSlot()
{
    static std::shared_ptr<ScreenshotSettings> instance;
    return instance;
}

// Makes spellings comparable: "/home/u/Pictures/" and "/home/u/x/../Pictures" give the same text.
// Symbolic links are not resolved.
QString standardized(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

} // namespace

ScreenshotSettings::ScreenshotSettings(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_options(ScreenshotOptions::load(defaults))
{
    // A folder stored as the Pictures folder itself moves to its "Quorvel" subfolder.
    if (m_options.directoryPath == picturesFolder() && m_options.directoryBookmark) {
        // The stored path alone does not decide, because the bookmark may lead to another folder,
        // and then nothing is changed. Errors set the member directly, since nothing can be
        // connected to the signal during construction.
        const auto resolved = Bookmark::resolve(*m_options.directoryBookmark);
        if (!resolved) {
            m_directoryError = true;
            return;
        }
        if (standardized(resolved->path) == standardized(picturesFolder())) {
            try {
                useDirectory(resolved->path);
            } catch (const std::exception&) {
                m_directoryError = true;
            }
        }
    }
}

ScreenshotSettings::~ScreenshotSettings() = default;

std::shared_ptr<ScreenshotSettings> ScreenshotSettings::shared()
{
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<ScreenshotSettings>(UserDefaults::standard());
    return slot;
}

void ScreenshotSettings::resetSharedForTesting() { sharedSlot().reset(); }

void ScreenshotSettings::setOptions(const ScreenshotOptions& options)
{
    m_options = options;
    emit optionsChanged();
    // Saves the member, not the argument, so a listener that set the options again during the
    // signal has its newer value stored.
    m_options.save(m_defaults);
}

void ScreenshotSettings::setDirectoryError(bool error)
{
    m_directoryError = error;
    emit directoryErrorChanged();
}

QString ScreenshotSettings::homeFolder() { return QDir::cleanPath(AppFolders::home()); }
QString ScreenshotSettings::picturesFolder() { return homeFolder() + QStringLiteral("/Pictures"); }
QString ScreenshotSettings::applicationPictureFolder() { return picturesFolder() + QStringLiteral("/Quorvel"); }

void ScreenshotSettings::setSavesFile(bool on)
{
    if (on && !m_options.directoryBookmark) {
        chooseDirectory();
        return;
    }
    ScreenshotOptions next = m_options;
    next.savesFile = on;
    setOptions(next);
    // With the file on and copying off, turning the file off publishes both as off first and then
    // copying as on, so listeners get two signals.
    if (!on && !m_options.copyToClipboard) {
        next = m_options;
        next.copyToClipboard = true;
        setOptions(next);
    }
}

QString ScreenshotSettings::displayPath() const
{
    const QString home = homeFolder();
    const QString& path = m_options.directoryPath;
    if (path == home)
        return QStringLiteral("~");
    // The added slash keeps siblings out: with the home "/home/u", "/home/u/Shots" becomes
    // "~/Shots" while "/home/u2/Shots" stays whole.
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

void ScreenshotSettings::chooseDirectory()
{
    if (m_choosing)
        return;
    OpenPanelOptions panel;
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.prompt = localized(QStringLiteral("screenshot_choose_directory"));
    if (!m_options.directoryPath.isEmpty())
        panel.directory = m_options.directoryPath;
    else if (QFileInfo::exists(applicationPictureFolder()))
        panel.directory = applicationPictureFolder();
    else
        panel.directory = picturesFolder();
    m_choosing = true;
    // The answer may come after this object is gone, so the callback holds a guarded pointer. It
    // clears m_choosing before its other exits, as a flag left set would block later requests.
    QPointer<ScreenshotSettings> self(this);
    DesktopServices::current().openPanel(QApplication::activeWindow(), panel, [self](const QStringList& paths) {
        if (!self)
            return;
        self->m_choosing = false;
        if (paths.isEmpty())
            return;
        try {
            self->useDirectory(paths.first());
        } catch (const std::exception&) {
            self->setDirectoryError(true);
            return;
        }
        // Copied after useDirectory(), which has just replaced the bookmark and the path; an
        // earlier copy would put the old folder back.
        ScreenshotOptions next = self->m_options;
        next.savesFile = true;
        self->setOptions(next);
    });
}

void ScreenshotSettings::useDirectory(const QString& path)
{
    // Access is opened on the chosen folder, even when the target is its subfolder, and stays open
    // while the bookmark is made. Both throws below call stop() first. The options change after
    // the folder and bookmark steps have succeeded, so a failure there leaves the old choice in
    // place.
    const bool scoped = SecurityScope::startAccessing(path);
    auto stop = [&] {
        if (scoped)
            SecurityScope::stopAccessing(path);
    };
    const bool isPictures = standardized(path) == standardized(picturesFolder());
    const QString target = isPictures ? applicationPictureFolder() : path;
    if (isPictures && !QFileInfo::exists(target)) {
        // The parent is not created: a missing Pictures folder is an error.
        if (!QDir().mkdir(target)) {
            stop();
            throw std::system_error(errno ? errno : EIO, std::generic_category(), "mkdir");
        }
    }
    std::error_code error;
    const auto bookmark = Bookmark::create(target, &error);
    if (!bookmark) {
        stop();
        throw std::system_error(error ? error : std::make_error_code(std::errc::io_error));
    }
    ScreenshotOptions next = m_options;
    next.directoryBookmark = *bookmark;
    setOptions(next);
    next = m_options;
    next.directoryPath = target;
    setOptions(next);
    stop();
}

void ScreenshotSettings::renewDirectoryBookmark(const std::optional<QByteArray>& previous, const QByteArray& renewed)
{
    if (m_options.directoryBookmark != previous)
        return;
    ScreenshotOptions next = m_options;
    next.directoryBookmark = renewed;
    setOptions(next);
}

} // namespace quorvel
