// The rows the store keeps in memory against a fresh read of its file.

#include "data/MediaLibraryItem.h"
#include "data/MediaLibraryStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <random>
#include <sstream>

using namespace quorvel;

namespace {

// Whole seconds from a small range, so that many items share a date and the id breaks the tie.
constexpr qint64 firstDate = 1'700'000'000;

std::string describe(const QList<MediaLibraryItem>& items)
{
    std::ostringstream text;
    for (const MediaLibraryItem& item : items) {
        text << "\n  " << item.name.toStdString() << " added " << item.added.toSecsSinceEpoch() - firstDate;
    }
    return text.str();
}

// A random walk of the store's changes, reproducible from its seed.
class RowsWalk {
public:
    RowsWalk(MediaLibraryStore& store, unsigned seed) : m_store(store), m_random(seed) {}

    // One change of a random kind; answers what it did.
    std::string step()
    {
        const QList<MediaLibraryItem> rows = m_store.items();
        switch (rows.isEmpty() ? pick(4) : pick(9)) {
        case 0: return save(fresh(), false);
        case 1: return save(fresh(), true);
        case 2: return handOver(false);
        case 3: return handOver(true);
        case 4: return save(moved(rows), pick(2) == 1);
        case 5: return save(renamed(rows), pick(2) == 1);
        case 6: return resaveTogether(rows);
        case 7: {
            const MediaLibraryItem& gone = any(rows);
            m_store.remove(gone.id);
            return "remove " + gone.name.toStdString();
        }
        default: {
            const MediaLibraryItem& gone = any(rows);
            m_store.removeForPrivacy(gone.id);
            return "remove for privacy " + gone.name.toStdString();
        }
        }
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    const MediaLibraryItem& any(const QList<MediaLibraryItem>& rows) { return rows[pick(int(rows.size()))]; }
    QDateTime date(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(firstDate + seconds, Qt::UTC); }

    QUuid id()
    {
        std::uniform_int_distribution<unsigned> byte(0, 255);
        QByteArray bytes(16, 0);
        for (char& b : bytes) {
            b = char(byte(m_random));
        }
        bytes[6] = char((bytes[6] & 0x0f) | 0x40);
        bytes[8] = char((bytes[8] & 0x3f) | 0x80);
        return QUuid::fromRfc4122(bytes);
    }

    // A new item added now or a little earlier; time moves on.
    MediaLibraryItem fresh()
    {
        m_now += pick(3);
        const int n = ++m_made;
        return MediaLibraryItem(id(), QStringLiteral("item-%1").arg(n),
                                MediaLibraryItem::Source::network(QStringLiteral("https://example.org/%1").arg(n)),
                                date(m_now - pick(3)));
    }

    // An existing item with another date, earlier or later than its own.
    MediaLibraryItem moved(const QList<MediaLibraryItem>& rows)
    {
        MediaLibraryItem item = any(rows);
        item.added = date(pick(int(m_now) + 2));
        return item;
    }

    // An existing item with a new name and a new playback position, at its place.
    MediaLibraryItem renamed(const QList<MediaLibraryItem>& rows)
    {
        MediaLibraryItem item = any(rows);
        item.name += QStringLiteral("'");
        item.resume = PortableResumeState(double(pick(500)), 600, 1, item.added);
        return item;
    }

    std::string save(const MediaLibraryItem& item, bool later)
    {
        if (later) {
            m_store.saveLater(item);
        } else {
            m_store.save(item);
        }
        return (later ? "save later " : "save ") + item.name.toStdString() + " added "
            + std::to_string(item.added.toSecsSinceEpoch() - firstDate);
    }

    std::string saveBatch(const QList<MediaLibraryItem>& items, bool later, std::string what)
    {
        if (later) {
            m_store.saveAllLater(items);
        } else {
            m_store.saveAll(items);
        }
        what += later ? " later:" : ":";
        for (const MediaLibraryItem& item : items) {
            what += " " + item.name.toStdString() + "@" + std::to_string(item.added.toSecsSinceEpoch() - firstDate);
        }
        return what;
    }

    // A torrent's files, newer than everything stored, saved together.
    std::string handOver(bool later)
    {
        QList<MediaLibraryItem> items;
        for (int i = pick(4) + 2; i > 0; --i) {
            items.append(fresh());
        }
        return saveBatch(items, later, "hand over");
    }

    // Stored items, moved or renamed, with a new one among them.
    std::string resaveTogether(const QList<MediaLibraryItem>& rows)
    {
        QList<MediaLibraryItem> items;
        for (int i = pick(3) + 1; i > 0; --i) {
            items.append(pick(2) == 1 ? moved(rows) : renamed(rows));
        }
        items.insert(pick(int(items.size()) + 1), fresh());
        return saveBatch(items, pick(2) == 1, "save together");
    }

    MediaLibraryStore& m_store;
    std::mt19937 m_random;
    qint64 m_now = 0;
    int m_made = 0;
};

} // namespace

// Whatever sequence of changes made them, the rows items() answers from memory are the rows a
// fresh read of the file gives: the same items, in the same order.
TEST(MediaLibraryRowsTest, KeptRowsEqualAFreshReadAfterEveryChange)
{
    // In memory where the system has it: the walk commits hundreds of times, and what it checks
    // is the order of the rows, not the disk.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/quorvel-rows-XXXXXX")
                                                                : QDir::tempPath() + QStringLiteral("/rows-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const QString path = dir.filePath(QStringLiteral("walk-%1/media-library.sqlite").arg(seed));
        MediaLibraryStore store(path);
        RowsWalk walk(store, seed);
        for (int turn = 1; turn <= 30; ++turn) {
            // Up to three changes before a look, so that queued writes meet.
            std::string done;
            for (int changes = turn % 3 + 1; changes > 0; --changes) {
                done += "\n  " + walk.step();
            }
            const QList<MediaLibraryItem> kept = store.items();
            store.waitForWrites();
            const QList<MediaLibraryItem> read = MediaLibraryStore(path).items();
            if (kept != read) {
                FAIL() << "seed " << seed << ", turn " << turn << ", after:" << done << "\nkept rows:"
                       << describe(kept) << "\nthe file's rows:" << describe(read);
            }
            ASSERT_TRUE(store.items() == read) << "seed " << seed << ", turn " << turn << ": the landed writes";
        }
    }
}
