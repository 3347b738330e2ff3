#pragma once
// User defaults over QSettings: an INI file in the user's configuration folder. Composite
// values (options structs and the like) are stored as JSON bytes with data()/setData().
// Thread-safe: calls may come from any thread.

#include <QVariant>

#include <memory>
#include <optional>

class QByteArray;
class QString;

namespace quorvel {

class UserDefaults {
public:
    // The application's defaults: <config folder>/<bundle identifier, else "Playback">.ini,
    // its path fixed at the first call.
    static UserDefaults& standard();

    // Defaults kept in the INI file `filePath` (tests use their own).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;

    // The stored value, or an invalid QVariant when the key has none.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;

    // Bytes stored under `key`, or nothing when the key is absent or holds no bytes.
    std::optional<QByteArray> data(const QString& key) const;
    void setData(const QString& key, const QByteArray& bytes);

    // Writes pending changes to disk (also done on destruction and by Qt's own timer).
    void sync();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvel
