/*
 * Tests the choice of a primary and a secondary subtitle track, where selecting a track in one
 * slot takes it out of the other and tracks that are no longer available are dropped.
 */
#include "core/SubtitleSelection.h"

#include <gtest/gtest.h>

using quorvel::SubtitleSelection;

namespace {

// Sets the fields directly, so that expected states do not depend on the select methods under
// test.
SubtitleSelection selection(std::optional<QString> primary, std::optional<QString> secondary)
{
    SubtitleSelection s;
    s.primary = std::move(primary);
    s.secondary = std::move(secondary);
    return s;
}

} // namespace

TEST(SubtitleSelection, OneTrackNeverInBothSlots)
{
    SubtitleSelection s = selection(QStringLiteral("2"), std::nullopt);
    // The track moves: it fills the secondary slot and leaves the primary one empty.
    s.selectSecondary(QStringLiteral("2"));
    EXPECT_EQ(s, selection(std::nullopt, QStringLiteral("2")));

    s = selection(std::nullopt, QStringLiteral("3"));
    // Clearing a slot that is already empty must not disturb the other.
    s.selectPrimary(std::nullopt);
    EXPECT_EQ(s, selection(std::nullopt, QStringLiteral("3")));
    s.selectPrimary(QStringLiteral("3"));
    EXPECT_EQ(s, selection(QStringLiteral("3"), std::nullopt));

    s = selection(QStringLiteral("1"), QStringLiteral("4"));
    s.selectSecondary(std::nullopt);
    EXPECT_EQ(s, selection(QStringLiteral("1"), std::nullopt));
    s.selectSecondary(QStringLiteral("5"));
    EXPECT_EQ(s, selection(QStringLiteral("1"), QStringLiteral("5")));
}

TEST(SubtitleSelection, RetainsAvailableTracksAndListsSelected)
{
    SubtitleSelection s = selection(QStringLiteral("1"), QStringLiteral("4"));
    s.retainAvailableTracks({QStringLiteral("1")});
    EXPECT_EQ(s, selection(QStringLiteral("1"), std::nullopt));
    // With no tracks available, both slots end up empty.
    s.retainAvailableTracks({});
    EXPECT_EQ(s, SubtitleSelection());

    // Empty slots are skipped, and the primary track comes before the secondary one.
    EXPECT_EQ(selection(std::nullopt, QStringLiteral("4")).selectedIDs(), QList<QString>{QStringLiteral("4")});
    EXPECT_EQ(selection(QStringLiteral("1"), QStringLiteral("4")).selectedIDs(),
              (QList<QString>{QStringLiteral("1"), QStringLiteral("4")}));
    EXPECT_TRUE(SubtitleSelection().selectedIDs().isEmpty());
}
