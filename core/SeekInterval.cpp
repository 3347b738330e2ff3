#include "core/SeekInterval.h"

#include "platform/UserDefaults.h"

#include <QString>
#include <QVariant>

#include <cmath>

namespace quorvel {

namespace {

// The stored integer, 0 when absent or not a number. Values read back from the settings
// file arrive as text.
long long storedInteger(const QVariant& value)
{
    if (!value.isValid()) {
        return 0;
    }
    bool ok = false;
    // A stored fraction is cut toward zero, as it is once read back from the file as text;
    // QVariant would round it.
    const bool fraction = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
    const long long integer = fraction ? 0 : value.toLongLong(&ok);
    if (ok) {
        return integer;
    }
    const double number = value.toDouble(&ok);
    if (ok && std::isfinite(number) && std::fabs(number) < 9.0e18) {
        return static_cast<long long>(number);
    }
    return 0;
}

} // namespace

SeekInterval SeekInterval::load(const UserDefaults& defaults)
{
    const long long stored = storedInteger(defaults.value(QString::fromLatin1(defaultsKey)));
    if (stored < 0 || stored > 60) {
        return ten;
    }
    return fromRawValue(int(stored)).value_or(ten);
}

} // namespace quorvel
