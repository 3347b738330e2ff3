#pragma once

#include "core/ScreenshotOptions.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quorvel {

class UserDefaults;

// The user's screenshot preferences over "playback.screenshotOptions", and the folder chooser.
// Every player uses the one shared instance, so a change made anywhere is what every player's
// next screenshot uses. GUI thread only.
class ScreenshotSettings final : public QObject {
    Q_OBJECT

public:
    // Loads the options and moves a folder stored as the Pictures folder itself to its
    // "Quorvel" subfolder.
    explicit ScreenshotSettings(UserDefaults& defaults, QObject* parent = nullptr);
    ~ScreenshotSettings() override;

    // The instance every player shares, over the standard defaults, made on first use.
    static std::shared_ptr<ScreenshotSettings> shared();
    static void resetSharedForTesting();

    const ScreenshotOptions& options() const { return m_options; }
    // Publishes, then stores the whole value.
    void setOptions(const ScreenshotOptions& options);
    bool directoryError() const { return m_directoryError; }
    void setDirectoryError(bool error);
    bool isChoosingDirectory() const { return m_choosing; }

    // Saving on without a folder opens the chooser instead; saving off keeps one output on.
    void setSavesFile(bool on);
    // The folder with the home folder shown as "~".
    QString displayPath() const;
    // Opens the folder chooser (once at a time); a chosen folder is adopted and saving turned on.
    void chooseDirectory();
    // Adopts `path` (the Pictures folder itself means its "Quorvel" subfolder, created when
    // missing); throws std::system_error when the folder cannot be created or bookmarked.
    void useDirectory(const QString& path);
    // Stores a renewed folder bookmark, but only while the options still hold `previous`: a
    // folder the user chose meanwhile wins. Nothing else of the options is touched.
    void renewDirectoryBookmark(const std::optional<QByteArray>& previous, const QByteArray& renewed);

    // The folders the settings work with: $HOME, its "Pictures", and "Pictures/Quorvel".
    static QString homeFolder();
    static QString picturesFolder();
    static QString applicationPictureFolder();

Q_SIGNALS:
    void optionsChanged();
    void directoryErrorChanged();

private:
    UserDefaults& m_defaults;
    ScreenshotOptions m_options;
    bool m_directoryError = false;
    bool m_choosing = false;
};

} // namespace quorvel
