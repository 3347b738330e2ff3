#include "data/MediaLibrarySort.h"

#include "data/MediaLibraryItem.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quorvel {

namespace {

// The localized standard comparison of names: case-insensitive, digits by numeric value,
// in the user's locale. Names that compare the same that way but are not identical still
// get an order (case first, then code units), as the original comparison forces one.
class StandardNameComparison {
public:
    StandardNameComparison()
    {
        QLocale locale;
        if (locale.language() == QLocale::C) {
            // The C locale turns the collator into a plain code-unit comparison.
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        }
        m_folding = QCollator(locale);
        m_folding.setCaseSensitivity(Qt::CaseInsensitive);
        m_folding.setNumericMode(true);
        m_exact = QCollator(locale);
        m_exact.setCaseSensitivity(Qt::CaseSensitive);
        m_exact.setNumericMode(true);
    }

    int compare(const QString& a, const QString& b) const
    {
        if (const int result = m_folding.compare(a, b)) {
            return result;
        }
        if (const int result = m_exact.compare(a, b)) {
            return result;
        }
        return a.compare(b);
    }

private:
    QCollator m_folding;
    QCollator m_exact;
};

// -1: a first, 1: b first, 0: undecided. Values outside their valid range come last in
// both directions.
template <typename T>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b, bool ascending, bool (*valid)(T))
{
    const bool aValid = a && valid(*a);
    const bool bValid = b && valid(*b);
    if (aValid != bValid) {
        return aValid ? -1 : 1;
    }
    if (!aValid || *a == *b) {
        return 0;
    }
    const bool aSmaller = *a < *b;
    return aSmaller == ascending ? -1 : 1;
}

bool validDuration(double value)
{
    return std::isfinite(value) && value >= 0;
}

bool validSize(qint64 value)
{
    return value >= 0;
}

int directed(int comparison, bool ascending)
{
    if (comparison == 0) {
        return 0;
    }
    return (comparison < 0) == ascending ? -1 : 1;
}

} // namespace

std::optional<MediaLibrarySort> MediaLibrarySort::fromRawValue(const QString& rawValue)
{
    for (MediaLibrarySort sort : allCases()) {
        if (sort.rawValue() == rawValue) {
            return sort;
        }
    }
    return std::nullopt;
}

QList<MediaLibrarySort> MediaLibrarySort::allCases()
{
    return {added, name, duration, size};
}

QString MediaLibrarySort::rawValue() const
{
    switch (m_key) {
    case added:
        return QStringLiteral("added");
    case name:
        return QStringLiteral("name");
    case duration:
        return QStringLiteral("duration");
    case size:
        return QStringLiteral("size");
    }
    return {};
}

QList<MediaLibraryItem> MediaLibrarySort::sorted(const QList<MediaLibraryItem>& items, bool ascending) const
{
    std::optional<StandardNameComparison> names;
    if (m_key == name) {
        names.emplace();
    }
    QList<QString> idTexts;
    idTexts.reserve(items.size());
    for (const MediaLibraryItem& item : items) {
        idTexts.append(item.id.toString(QUuid::WithoutBraces).toUpper());
    }

    std::vector<qsizetype> order(size_t(items.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype i, qsizetype j) {
        const MediaLibraryItem& a = items.at(i);
        const MediaLibraryItem& b = items.at(j);
        int decision = 0;
        switch (m_key) {
        case added:
            if (a.added != b.added) {
                decision = directed(a.added < b.added ? -1 : 1, ascending);
            }
            break;
        case name:
            decision = directed(names->compare(a.name, b.name), ascending);
            break;
        case duration:
            decision = compareOptional(a.duration, b.duration, ascending, validDuration);
            break;
        case size:
            decision = compareOptional(a.size, b.size, ascending, validSize);
            break;
        }
        if (decision != 0) {
            return decision < 0;
        }
        return idTexts.at(i) < idTexts.at(j);
    });

    QList<MediaLibraryItem> result;
    result.reserve(items.size());
    for (qsizetype index : order) {
        result.append(items.at(index));
    }
    return result;
}

} // namespace quorvel
