#pragma once
// Update checks. Quorvel on Linux never downloads or runs an update: the updater backend
// validates the configuration and then reports that it cannot start, so the application always
// runs without a controller and the check item explains "updates_unavailable".
#include <QObject>
#include <QVariantMap>

#include <functional>

class QAction;
class QMenu;

namespace quorvel {

// Whether the information dictionary holds a plausible update configuration: "production",
// an https feed on a real, non-placeholder, non-local host, and a well-formed non-zero 32-byte key.
bool isUpdateConfigurationValid(const QVariantMap& info);

// The information-dictionary keys of the feed address and the public key.
inline constexpr auto kUpdateFeedURLKey = "QuorvelUpdateFeedURL";
inline constexpr auto kUpdatePublicKeyKey = "QuorvelUpdatePublicKey";

// The actions of the two items, named as the main menu's table names them.
inline constexpr auto kCheckForUpdatesAction = "checkForUpdates";
inline constexpr auto kToggleAutomaticChecksAction = "toggleAutomaticChecks";

class AppUpdater : public QObject {
    Q_OBJECT
public:
    // Reads `info` (the application's dictionary when none is given); `showAlert` presents a
    // modal message with one "ok" button.
    explicit AppUpdater(std::function<void(const QString& message)> showAlert,
                        const QVariantMap& info = currentInfo(), QObject* parent = nullptr);

    bool hasController() const { return m_hasController; }

    // Appends "check_for_updates" and "automatically_check_updates".
    void addMenuItems(QMenu* menu);
    void checkForUpdates();
    void toggleAutomaticChecks();
    // Brings the two items' enabled and checked states up to date.
    void validateMenuItems();

    QAction* checkAction() const { return m_checkAction; }
    QAction* automaticAction() const { return m_automaticAction; }

    static QVariantMap currentInfo();

private:
    std::function<void(const QString&)> m_showAlert;
    bool m_hasController = false;
    QAction* m_checkAction = nullptr;
    QAction* m_automaticAction = nullptr;
};

} // namespace quorvel
