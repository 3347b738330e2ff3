/*
 * Checks how a media library is ordered and how clicks and marquees change what is selected in it.
 * Small integers stand for items: uid() turns a number into an identifier whose text sorts in
 * number order, item() builds a library item around it, and numbers() reads the numbers back from
 * a sorted list. The sort tests compare those numbers with an expected order. The selection tests
 * run a chain of actions on a LibrarySelection and check ids() and the anchor between steps, so an
 * expected value depends on the steps before it.
 */
#include "data/LibrarySelection.h"
#include "data/MediaLibraryItem.h"
#include "data/MediaLibrarySort.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace quorvel;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Identifiers whose text order is their number: "00000000-0000-0000-0000-0000000000NN".
QUuid uid(int n)
{
    // The number fills the last group as twelve hexadecimal digits, so uid(10) ends in
    // 00000000000a. The zero padding is what makes text order and number order agree.
    return QUuid(QString("00000000-0000-0000-0000-%1").arg(n, 12, 16, QChar('0')));
}

MediaLibraryItem item(int n, const QString& name = "Video")
{
    return MediaLibraryItem(uid(n), name, MediaLibraryItem::Source::network("https://example.org"),
                            QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
}

QList<int> numbers(const QList<MediaLibraryItem>& items)
{
    QList<int> result;
    for (const MediaLibraryItem& i : items) {
        // Without braces the last group starts at index 24: 8, 4, 4 and 4 digits plus four
        // hyphens.
        result << int(i.id.toString(QUuid::WithoutBraces).mid(24).toInt(nullptr, 16));
    }
    return result;
}

QList<QUuid> shown(std::initializer_list<int> ns)
{
    QList<QUuid> result;
    for (int n : ns) {
        result << uid(n);
    }
    return result;
}

QSet<QUuid> set(std::initializer_list<int> ns)
{
    QSet<QUuid> result;
    for (int n : ns) {
        result.insert(uid(n));
    }
    return result;
}

} // namespace

TEST(MediaLibrarySortTest, RawValues)
{
    QStringList raw;
    for (MediaLibrarySort sort : MediaLibrarySort::allCases()) {
        raw << sort.rawValue();
        EXPECT_EQ(MediaLibrarySort::fromRawValue(sort.rawValue()), sort);
    }
    EXPECT_EQ(raw, (QStringList{"added", "name", "duration", "size"}));
    EXPECT_FALSE(MediaLibrarySort::fromRawValue("Name"));
    EXPECT_FALSE(MediaLibrarySort::fromRawValue("ADDED"));
    EXPECT_FALSE(MediaLibrarySort::fromRawValue(""));
}

TEST(MediaLibrarySortTest, InvalidDurationsAndSizesComeLastInBothDirections)
{
    struct Case {
        MediaLibrarySort sort;
        bool ascending;
        QList<int> expected;
    };
    // Durations: 1: 30, 2: none, 3: 10, 4: NaN, 5: -1, 6: inf, 7: -0.0, 8: 0.
    // Sizes:     1: 30, 2: none, 3: 10, 4: -1, 5: 0.
    QList<MediaLibraryItem> durations = {item(4), item(2), item(3), item(1), item(6), item(5), item(8), item(7)};
    // Indexed by an item's number, not by its place in the list; entry 0 is filler because the
    // numbers start at 1.
    const std::optional<double> durationOf[] = {{}, 30, {}, 10, NaN, -1, inf, -0.0, 0};
    for (MediaLibraryItem& i : durations) {
        i.duration = durationOf[numbers({i})[0]];
    }
    QList<MediaLibraryItem> sizes = {item(5), item(4), item(3), item(2), item(1)};
    const std::optional<qint64> sizeOf[] = {{}, 30, {}, 10, -1, 0};
    for (MediaLibraryItem& i : sizes) {
        i.size = sizeOf[numbers({i})[0]];
    }
    // Only valid values follow the direction. Sizes ascend as 0, 10, 30 (items 5, 3, 1) and
    // descend as 30, 10, 0, yet items 2 and 4 end both lists in identifier order. Infinity counts
    // as an invalid duration, so item 6 stays last instead of leading the descending order.
    const Case cases[] = {
        // Zero and negative zero are equal valid durations: their ids decide.
        {MediaLibrarySort::duration, true, {7, 8, 3, 1, 2, 4, 5, 6}},
        {MediaLibrarySort::duration, false, {1, 3, 7, 8, 2, 4, 5, 6}},
        {MediaLibrarySort::size, true, {5, 3, 1, 2, 4}},
        {MediaLibrarySort::size, false, {1, 3, 5, 2, 4}},
    };
    for (const Case& c : cases) {
        const QList<MediaLibraryItem>& input = c.sort == MediaLibrarySort::duration ? durations : sizes;
        EXPECT_EQ(numbers(c.sort.sorted(input, c.ascending)), c.expected) << c.sort.rawValue().toStdString()
                                                                          << (c.ascending ? " ascending" : " descending");
    }
}

TEST(MediaLibrarySortTest, AddedAndTiesByIdentifierText)
{
    QList<MediaLibraryItem> items = {item(3), item(1), item(2), item(4)};
    items[0].added = items[0].added.addSecs(-60); // 3 is the oldest
    items[3].added = items[3].added.addSecs(60);  // 4 the newest; 1 and 2 tie
    // Items 1 and 2 stand in the same order both ways, so a descending sort is not an ascending
    // one reversed: that would give 4, 2, 1, 3.
    EXPECT_EQ(numbers(MediaLibrarySort(MediaLibrarySort::added).sorted(items, true)), (QList<int>{3, 1, 2, 4}));
    EXPECT_EQ(numbers(MediaLibrarySort(MediaLibrarySort::added).sorted(items, false)), (QList<int>{4, 1, 2, 3}));

    // The tie-break reads the upper-case text: "...00A" after "...009" in both directions.
    QList<MediaLibraryItem> same = {item(0xA, "Same"), item(9, "Same")};
    for (bool ascending : {true, false}) {
        EXPECT_EQ(numbers(MediaLibrarySort(MediaLibrarySort::name).sorted(same, ascending)), (QList<int>{9, 0xA}));
    }
}

TEST(MediaLibrarySortTest, NamesCompareLikeAPersonReadsThem)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QList<MediaLibraryItem> items = {item(1, "clip 10"), item(2, "Clip 2"), item(3, "banana"),
                                     item(4, "Apple"),   item(5, "clip 9"), item(6, "Éclair")};
    // Digits count as numbers, which gives Clip 2, clip 9, clip 10. Comparing code units would put
    // Clip 2 before banana and clip 10 before clip 9.
    const QList<MediaLibraryItem> ascending = MediaLibrarySort(MediaLibrarySort::name).sorted(items, true);
    EXPECT_EQ(numbers(ascending), (QList<int>{4, 3, 2, 5, 1, 6}));
    const QList<MediaLibraryItem> descending = MediaLibrarySort(MediaLibrarySort::name).sorted(items, false);
    EXPECT_EQ(numbers(descending), (QList<int>{6, 1, 5, 2, 3, 4}));
    EXPECT_EQ(numbers(items), (QList<int>{1, 2, 3, 4, 5, 6})) << "the argument is not changed";

    // Under the C locale names are still read as a person reads them, not by code units.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(numbers(MediaLibrarySort(MediaLibrarySort::name).sorted(items, true)), (QList<int>{4, 3, 2, 5, 1, 6}));
    // The default locale belongs to the whole process, so it is set back for the tests that
    // follow. A failed EXPECT_EQ does not end the test, so this line is still reached.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(MediaLibrarySortTest, OrderIsTotalWhateverTheInputOrder)
{
    // Many ties and invalid values: every permutation must sort to the same result.
    QList<MediaLibraryItem> items;
    const QStringList names = {"a", "A", "b", "a", "10", "9", "", "b"};
    for (int n = 1; n <= 40; ++n) {
        // 7919 is odd and shares no factor with 4096, so the forty identifiers are scattered but
        // distinct. The last tie-break needs that to settle every tie.
        MediaLibraryItem i = item(n * 7919 % 4096, names[n % names.size()]);
        i.added = i.added.addSecs(n % 3);
        // Multiples of five get no duration, and other multiples of four get NaN: item 5 has none,
        // 8 has NaN and 7 has 1. NaN compares false with everything, so comparing it directly
        // would not give a consistent order.
        if (n % 5) {
            i.duration = (n % 4 == 0) ? NaN : double(n % 6);
        }
        if (n % 3) {
            i.size = (n % 7 == 0) ? -1 : n % 4;
        }
        items << i;
    }
    std::mt19937 random(42);
    for (MediaLibrarySort sort : MediaLibrarySort::allCases()) {
        for (bool ascending : {true, false}) {
            const QList<int> reference = numbers(sort.sorted(items, ascending));
            for (int round = 0; round < 5; ++round) {
                QList<MediaLibraryItem> shuffled = items;
                std::shuffle(shuffled.begin(), shuffled.end(), random);
                EXPECT_EQ(numbers(sort.sorted(shuffled, ascending)), reference) << sort.rawValue().toStdString();
            }
        }
    }
}

TEST(LibrarySelectionTest, PlainClicksAndToggles)
{
    const QList<QUuid> list = shown({0, 1, 2, 3, 4, 5});
    LibrarySelection selection;
    EXPECT_TRUE(selection.ids().isEmpty());
    EXPECT_FALSE(selection.anchor());

    // The third argument stands for Command, the fourth for Shift.
    selection.select(uid(2), list, false, false);
    EXPECT_EQ(selection.ids(), set({2}));
    EXPECT_EQ(selection.anchor(), uid(2));

    const LibrarySelection before = selection;
    selection.select(uid(99), list, false, false);
    selection.select(uid(99), list, true, true);
    EXPECT_EQ(selection, before) << "an id that is not shown changes nothing";

    selection.select(uid(4), list, true, false);
    EXPECT_EQ(selection.ids(), set({2, 4}));
    EXPECT_EQ(selection.anchor(), uid(4));
    selection.select(uid(2), list, true, false);
    EXPECT_EQ(selection.ids(), set({4}));
    EXPECT_EQ(selection.anchor(), uid(2)) << "a toggle that removes still moves the anchor";

    selection.select(uid(5), list, false, false);
    EXPECT_EQ(selection.ids(), set({5}));
}

TEST(LibrarySelectionTest, ShiftClicksExtendFromTheAnchor)
{
    const QList<QUuid> list = shown({0, 1, 2, 3, 4, 5});
    LibrarySelection selection;
    selection.select(uid(2), list, false, false);
    selection.select(uid(5), list, false, true);
    EXPECT_EQ(selection.ids(), set({2, 3, 4, 5}));
    EXPECT_EQ(selection.anchor(), uid(2));
    selection.select(uid(0), list, false, true);
    EXPECT_EQ(selection.ids(), set({0, 1, 2})) << "the range is rebuilt from the same anchor";
    EXPECT_EQ(selection.anchor(), uid(2));

    // Shift+Command adds the range.
    selection.select(uid(5), list, true, false);
    // Before this click 0, 1, 2 and 5 are selected with the anchor at 5. The range 3 to 5 is
    // joined to them, and the anchor stays at 5 although 3 was clicked.
    selection.select(uid(3), list, true, true);
    EXPECT_EQ(selection.ids(), set({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(selection.anchor(), uid(5));

    // No anchor, or one no longer shown: a plain click, or a toggle with Command.
    LibrarySelection fresh;
    fresh.select(uid(3), list, false, true);
    EXPECT_EQ(fresh.ids(), set({3}));
    EXPECT_EQ(fresh.anchor(), uid(3));
    const QList<QUuid> filtered = shown({0, 1, 2});
    // The anchor, 3, is not in the filtered list, so there is no range to form and Command toggles
    // 1 in. Item 3 stays selected although it is not shown.
    fresh.select(uid(1), filtered, true, true);
    EXPECT_EQ(fresh.ids(), set({1, 3}));
    EXPECT_EQ(fresh.anchor(), uid(1));
    fresh.select(uid(1), filtered, true, true);
    EXPECT_EQ(fresh.ids(), set({1, 3})) << "the anchor is shown now: the one-item range is added, not toggled";
}

TEST(LibrarySelectionTest, Marquee)
{
    // A row of 100x100 cells with 10 points between them.
    QHash<QUuid, QRectF> frames;
    for (int n = 0; n < 4; ++n) {
        frames.insert(uid(n), QRectF(n * 110, 0, 100, 100));
    }
    LibrarySelection selection;
    selection.select(uid(3), shown({0, 1, 2, 3}), false, false);

    // Spans 50 to 170 across, which meets frame 0 (0 to 100) and frame 1 (110 to 210). The empty
    // base drops item 3, selected above, and the marquee clears the anchor set by that click.
    selection.select(QRectF(50, 50, 120, 10), frames, {});
    EXPECT_EQ(selection.ids(), set({0, 1}));
    EXPECT_FALSE(selection.anchor());

    LibrarySelection twin;
    twin.select(QRectF(170, 60, -120, -10), frames, {});
    EXPECT_EQ(twin.ids(), selection.ids()) << "a negative extent is standardised";

    selection.select(QRectF(100.5, 0, 9, 100), frames, set({7}));
    EXPECT_EQ(selection.ids(), set({7})) << "the gap meets nothing; the base always stays";
    selection.select(QRectF(100, 0, 10, 100), frames, {});
    EXPECT_TRUE(selection.ids().isEmpty()) << "touching edges do not meet";
    // QRectF::intersects() returns false for a rectangle without width or height, so the result
    // expected here differs from a plain call to it. The point lies in frame 2, which spans 220 to
    // 320.
    selection.select(QRectF(250, 50, 0, 0), frames, set({0}));
    EXPECT_EQ(selection.ids(), set({0, 2})) << "a click-sized marquee inside a frame meets it";
}

TEST(LibrarySelectionTest, SelectAllClearRetainAndDrag)
{
    LibrarySelection selection;
    selection.selectAll(shown({3, 1, 2}));
    EXPECT_EQ(selection.ids(), set({1, 2, 3}));
    // The anchor is the first entry in list order, not the smallest identifier.
    EXPECT_EQ(selection.anchor(), uid(3));
    selection.selectAll({});
    EXPECT_TRUE(selection.ids().isEmpty());
    EXPECT_FALSE(selection.anchor());

    const QList<QUuid> list = shown({0, 1, 2, 3});
    // These two clicks select 1 to 3 with the anchor at 1, so hiding 1 takes away both a selected
    // item and the anchor.
    selection.select(uid(1), list, false, false);
    selection.select(uid(3), list, false, true);
    selection.retainVisible(shown({0, 2, 3}));
    EXPECT_EQ(selection.ids(), set({2, 3}));
    EXPECT_FALSE(selection.anchor()) << "a hidden anchor is cleared";
    selection.select(uid(2), list, false, false);
    selection.retainVisible(shown({2, 0}));
    EXPECT_EQ(selection.anchor(), uid(2));

    selection.selectAll(shown({0, 1, 2}));
    // Dragging a selected item takes the whole selection along. Dragging 5, which is not selected,
    // takes only 5 and leaves the selection as it was.
    EXPECT_EQ(selection.dragIDs(uid(1)), set({0, 1, 2}));
    EXPECT_EQ(selection.dragIDs(uid(5)), set({5}));
    EXPECT_EQ(selection.ids(), set({0, 1, 2}));

    selection.clear();
    EXPECT_EQ(selection, LibrarySelection());
}
