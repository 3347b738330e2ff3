/*
 * Sorts a list of media items by one of four keys in either direction and converts those keys to
 * and from the strings used for storage. sorted() first prepares comparable values for each item
 * (collation keys, milliseconds, id bytes), then sorts a list of indexes with them, and finally
 * copies the items out in that order. The helpers return -1, 0 or 1 with the direction already
 * applied. A result of 0 passes the decision on to the id, which ignores the direction.
 */
#include "data/MediaLibrarySort.h"

#include "data/LocalizedStandardCollator.h"
#include "data/MediaLibraryItem.h"

#include <QCollator>
#include <QUuid>

#include <algorithm>
#include <array>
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
        : m_folding(localizedStandardCollator(Qt::CaseInsensitive)),
          m_exact(localizedStandardCollator(Qt::CaseSensitive))
    {
    }

    // Both keys of a name are needed, since compare() falls back to the exact one when the folded
    // ones tie.
    QCollatorSortKey foldedKey(const QString& text) const { return m_folding.sortKey(text); }
    QCollatorSortKey exactKey(const QString& text) const { return m_exact.sortKey(text); }

    // The same order as compare(), from keys made beforehand.
    static int compare(const QCollatorSortKey& aFolded, const QCollatorSortKey& aExact, const QString& a,
                       const QCollatorSortKey& bFolded, const QCollatorSortKey& bExact, const QString& b)
    {
        // With names "clip2", "Clip2" and "clip10", the folded keys put both spellings of 2 before
        // 10, and the exact keys then separate the two spellings.
        if (const int result = aFolded.compare(bFolded)) {
            return result;
        }
        if (const int result = aExact.compare(bExact)) {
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
    // Durations 5, none and 3 come out as 3, 5, none when ascending and as 5, 3, none when
    // descending, because validity is decided before the direction is looked at.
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
    // NaN has to be kept out here: it is neither equal to nor smaller than any number, so
    // compareOptional() could not order it consistently.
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
    // Searching through rawValue() keeps the strings in one place, but a key left out of
    // allCases() could be stored and not read back.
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
    // Keys are worked out once per item, not once per comparison.
    std::optional<StandardNameComparison> names;
    // Both vectors run parallel to `items` and stay empty for the other keys, so only the name
    // case of the comparison may index them.
    std::vector<QCollatorSortKey> foldedKeys;
    std::vector<QCollatorSortKey> exactKeys;
    if (m_key == name) {
        names.emplace();
        foldedKeys.reserve(size_t(items.size()));
        exactKeys.reserve(size_t(items.size()));
        for (const MediaLibraryItem& item : items) {
            foldedKeys.push_back(names->foldedKey(item.name));
            exactKeys.push_back(names->exactKey(item.name));
        }
    }
    // The upper-case id text orders as the id's 16 bytes in their text order.
    std::vector<std::array<uchar, 16>> idBytes(size_t(items.size()));
    std::vector<qint64> addedMSecs;
    if (m_key == added) {
        addedMSecs.resize(size_t(items.size()));
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const MediaLibraryItem& item = items.at(i);
        const QUuid& id = item.id;
        auto& bytes = idBytes[size_t(i)];
        for (int b = 0; b < 4; ++b) {
            // Most significant byte first: data1 of 0x12345678 gives 12, 34, 56, 78, the order in
            // which the digits stand in the text.
            bytes[size_t(b)] = uchar(id.data1 >> (24 - 8 * b));
        }
        bytes[4] = uchar(id.data2 >> 8);
        bytes[5] = uchar(id.data2);
        bytes[6] = uchar(id.data3 >> 8);
        bytes[7] = uchar(id.data3);
        std::copy(std::begin(id.data4), std::end(id.data4), bytes.begin() + 8);
        if (m_key == added) {
            // The 0 for an invalid date is only a filler; the comparison uses these numbers only
            // when both dates are valid.
            addedMSecs[size_t(i)] = item.added.isValid() ? item.added.toMSecsSinceEpoch() : 0;
        }
    }

    // Indexes are sorted instead of items, so the prepared vectors stay aligned with `items`
    // throughout.
    std::vector<qsizetype> order(size_t(items.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype i, qsizetype j) {
        const MediaLibraryItem& a = items.at(i);
        const MediaLibraryItem& b = items.at(j);
        int decision = 0;
        switch (m_key) {
        case added:
            // With an invalid date on either side, QDateTime's own comparison decides instead of
            // the milliseconds.
            if (a.added.isValid() && b.added.isValid()) {
                const qint64 x = addedMSecs[size_t(i)];
                const qint64 y = addedMSecs[size_t(j)];
                if (x != y) {
                    decision = directed(x < y ? -1 : 1, ascending);
                }
            } else if (a.added != b.added) {
                decision = directed(a.added < b.added ? -1 : 1, ascending);
            }
            break;
        case name:
            decision = directed(names->compare(foldedKeys[size_t(i)], exactKeys[size_t(i)], a.name,
                                               foldedKeys[size_t(j)], exactKeys[size_t(j)], b.name),
                                ascending);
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
        // Items with equal ids as well compare as equivalent, and the stable sort leaves them in
        // their given order.
        return idBytes[size_t(i)] < idBytes[size_t(j)];
    });

    QList<MediaLibraryItem> result;
    result.reserve(items.size());
    for (qsizetype index : order) {
        result.append(items.at(index));
    }
    return result;
}

} // namespace quorvel
