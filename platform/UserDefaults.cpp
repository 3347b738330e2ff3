/*
 * Stores settings by key in one INI file, with every use of the QSettings object made under the
 * mutex beside it. standard() creates the shared instance; others can be built on a file of their
 * own.
 */
#include "platform/UserDefaults.h"

#include "platform/AppFolders.h"
#include "platform/BundleInfo.h"

#include <QByteArray>
#include <QMutex>
#include <QSettings>
#include <QString>

namespace quorvel {

struct UserDefaults::State {
    explicit State(const QString& path)
        : settings(path, QSettings::IniFormat)
    {
    }
    // Held for a single call. contains() followed by value() is two steps, and another thread may
    // change the key in between.
    mutable QMutex mutex;
    QSettings settings;
};

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults([] {
        QString name = BundleInfo::bundleIdentifier();
        if (name.isEmpty()) {
            name = QStringLiteral("Playback");
        }
        return AppFolders::config() + "/" + name + ".ini";
    }());
    return defaults;
}

UserDefaults::UserDefaults(const QString& filePath)
    : m_state(std::make_unique<State>(filePath))
{
}

// Defined here because unique_ptr needs the complete State to delete it.
UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->settings.fileName();
}

QVariant UserDefaults::value(const QString& key) const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->settings.value(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->settings.setValue(key, value);
}

void UserDefaults::remove(const QString& key)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->settings.remove(key);
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->settings.contains(key);
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    QMutexLocker locker(&m_state->mutex);
    const QVariant stored = m_state->settings.value(key);
    // toByteArray() would also convert text and numbers, so the stored type decides: after
    // setValue(key, 5), data(key) gives nothing instead of "5". An absent key yields an invalid
    // variant and fails the same test.
    if (stored.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return stored.toByteArray();
}

void UserDefaults::setData(const QString& key, const QByteArray& bytes)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->settings.setValue(key, bytes);
}

void UserDefaults::sync()
{
    QMutexLocker locker(&m_state->mutex);
    // Also picks up changes that other processes made to the file.
    m_state->settings.sync();
}

} // namespace quorvel
