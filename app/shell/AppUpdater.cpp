/*
 * Judges an update configuration and runs the two update items of a menu. The entries come from
 * the bundle information and pass through a chain of early refusals, but the constructor drops the
 * verdict, so m_hasController stays false. The items' behaviour follows from that flag: a check
 * request ends in an alert, and the automatic item stays unchecked and disabled. Both item
 * pointers are null until addMenuItems has run, so toggling and validating test them first.
 */
#include "app/shell/AppUpdater.h"

#include "platform/BundleInfo.h"
#include "platform/StrictBase64.h"
#include "platform/Strings.h"

#include <QAction>
#include <QJsonObject>
#include <QMenu>
#include <QUrl>

namespace quorvel {

namespace {

// Compares whole strings, so the host must arrive in lower case, as the caller below ensures. For
// "::1" the brackets are put back and the third literal matches.
bool isLocalHost(QString host)
{
    // QUrl gives an IPv6 host without its brackets.
    if (host.contains(u':')) {
        host = u'[' + host + u']';
    }
    return host == u"127.0.0.1" || host == u"localhost" || host == u"[::1]";
}

} // namespace

bool isUpdateConfigurationValid(const QVariantMap& info)
{
    if (info.isEmpty()) {
        return false;
    }
    const QVariant environment = info.value(QStringLiteral("QuorvelUpdateEnvironment"));
    // The type is tested first because toString would also convert a number or a boolean. The
    // comparison is case-sensitive: "Production" is refused.
    if (environment.typeId() != QMetaType::QString || environment.toString() != u"production") {
        return false;
    }
    const QVariant feedValue = info.value(QString::fromLatin1(kUpdateFeedURLKey));
    if (feedValue.typeId() != QMetaType::QString) {
        return false;
    }
    const QString feed = feedValue.toString();
    const QUrl url(feed, QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    const QString host = url.host().toLower();
    if (host.isEmpty()) {
        return false;
    }
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment()
        || feed.section(u'#', 0, 0).section(u'/', 2, 2).contains(u'@')) {
        return false;
    }
    if (host.contains(u"example") || feed.contains(u"$(")) {
        return false;
    }
    const QVariant keyValue = info.value(QString::fromLatin1(kUpdatePublicKeyKey));
    if (keyValue.typeId() != QMetaType::QString) {
        return false;
    }
    const auto key = strictBase64Decode(keyValue.toString());
    // The size test comes first, so a count of 32 zero bytes means the whole key is zero.
    if (!key || key->size() != 32 || key->count('\0') == 32) {
        return false;
    }
    if (isLocalHost(host)) {
        return false;
    }
    // The scheme exactly as written: QUrl would lower-case it.
    return feed.section(u':', 0, 0) == u"https";
}

// Absent entries are left out instead of stored as invalid values; with none present the map is
// empty and the validation refuses it at once.
QVariantMap AppUpdater::currentInfo()
{
    QVariantMap info;
    for (const char* key : {"QuorvelUpdateEnvironment", kUpdateFeedURLKey, kUpdatePublicKeyKey}) {
        const QVariant value = BundleInfo::value(QString::fromLatin1(key));
        if (value.isValid()) {
            info.insert(QString::fromLatin1(key), value);
        }
    }
    return info;
}

AppUpdater::AppUpdater(std::function<void(const QString&)> showAlert, const QVariantMap& info, QObject* parent)
    : QObject(parent)
    , m_showAlert(std::move(showAlert))
{
    // No update framework exists here: starting it always reports an error, which is dropped,
    // so a valid configuration still leaves the application without a controller.
    (void)isUpdateConfigurationValid(info);
    m_hasController = false;
}

// The menu owns both actions and the updater only points at them, so the menu must still exist
// whenever the items are validated or toggled later.
void AppUpdater::addMenuItems(QMenu* menu)
{
    m_checkAction = menu->addAction(localized(QStringLiteral("check_for_updates")));
    m_checkAction->setObjectName(QString::fromLatin1(kCheckForUpdatesAction));
    connect(m_checkAction, &QAction::triggered, this, &AppUpdater::checkForUpdates);
    m_automaticAction = menu->addAction(localized(QStringLiteral("automatically_check_updates")));
    m_automaticAction->setObjectName(QString::fromLatin1(kToggleAutomaticChecksAction));
    m_automaticAction->setCheckable(true);
    connect(m_automaticAction, &QAction::triggered, this, &AppUpdater::toggleAutomaticChecks);
    connect(menu, &QMenu::aboutToShow, this, &AppUpdater::validateMenuItems);
    // Sets the states once now, since aboutToShow brings them up to date only when the menu opens.
    validateMenuItems();
}

void AppUpdater::checkForUpdates()
{
    if (!m_hasController && m_showAlert) {
        m_showAlert(localized(QStringLiteral("updates_unavailable")));
    }
}

void AppUpdater::toggleAutomaticChecks()
{
    // Without a controller there is no setting to change; keep the item unchecked.
    if (m_automaticAction) {
        // Qt flips a checkable action before it emits triggered, so the mark has to be taken back
        // here. setChecked does not emit triggered, so this slot is not entered again.
        m_automaticAction->setChecked(false);
    }
}

void AppUpdater::validateMenuItems()
{
    if (m_automaticAction) {
        m_automaticAction->setChecked(false);
        m_automaticAction->setEnabled(m_hasController);
    }
    if (m_checkAction) {
        // Enabled without a controller, so that the user can read why.
        m_checkAction->setEnabled(!m_hasController);
    }
}

} // namespace quorvel
