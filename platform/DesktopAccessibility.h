#pragma once
// The desktop's accessibility settings that the windows follow: whether a screen reader runs
// (the accessibility bus's org.a11y.Status "ScreenReaderEnabled") and whether the user asked for
// less motion (the settings portal: org.freedesktop.appearance "reduced-motion", else
// org.gnome.desktop.interface "enable-animations" turned off). Both are read without blocking
// and followed through their change signals; until an answer comes, and without a bus or a
// service, each is off. GUI thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class QDBusVariant;

namespace quorvel {

class DesktopAccessibility final : public QObject {
    Q_OBJECT

public:
    // Over the given connection (the session bus for the shared one).
    explicit DesktopAccessibility(const QDBusConnection& connection, QObject* parent = nullptr);
    ~DesktopAccessibility() override;

    // The one the windows use, over the session bus, made on first use; a test may install
    // another (nullptr goes back to the session bus's).
    static DesktopAccessibility& shared();
    static void setSharedForTesting(DesktopAccessibility* accessibility);

    bool screenReaderEnabled() const { return m_screenReader; }
    bool reduceMotion() const;

Q_SIGNALS:
    void screenReaderEnabledChanged(bool enabled);
    void reduceMotionChanged(bool reduce);

private Q_SLOTS:
    void accessibilityPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                        const QStringList& invalidated);
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readScreenReader();
    void readMotionSettings();
    void readSetting(const QString& group, const QString& key);
    void setScreenReader(bool enabled);
    void setMotionSetting(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection m_connection;
    bool m_screenReader = false;
    // The portal's two answers; the appearance one wins when both are known.
    std::optional<bool> m_reducedMotion;
    std::optional<bool> m_animationsEnabled;
};

} // namespace quorvel
