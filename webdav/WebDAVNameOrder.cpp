/*
 * Sorts a listing in place by ordering small key and index records first, then moving the entries
 * once into their final order.
 */
#include "webdav/WebDAVNameOrder.h"

#include "data/LocalizedStandardCollator.h"

#include <QCollator>

#include <algorithm>
#include <vector>

namespace quorvel {

void sortWebDAVEntries(QList<WebDAVEntry>& entries)
{
    const QCollator collator = localizedStandardCollator();

    // One sort key per name: comparing keys is much cheaper than collating names again and again.
    struct Keyed {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        keyed.push_back({collator.sortKey(entries[i].name), i});
    }
    // The comparison reads entries through the stored index, so they must stay in place until the
    // sort ends. Names that compare equal keep their incoming order.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const bool aDirectory = entries[a.index].isDirectory;
        const bool bDirectory = entries[b.index].isDirectory;
        if (aDirectory != bDirectory) {
            return aDirectory;
        }
        return a.key.compare(b.key) < 0;
    });
    QList<WebDAVEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keyed) {
        // Each index occurs once in keyed, so no entry is moved from twice.
        sorted.append(std::move(entries[k.index]));
    }
    entries = std::move(sorted);
}

} // namespace quorvel
