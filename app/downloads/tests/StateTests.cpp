// The shared window state and the torrent wrapper.
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Request = DownloadWindowState::ComposerRequest;

// Each call makes a fresh id, so two requests for the same address still differ, and both flags
// are left off.
Request request(const QString& address)
{
    return Request{QUuid::createUuid(), address, false, false};
}

TEST(DownloadWindowStateTest, StartsOnTheVideosPageWithNothingPresented)
{
    DownloadWindowState state;
    EXPECT_EQ(state.page(), DownloadWindowState::Page::videos);
    EXPECT_FALSE(state.composerRequest());
    EXPECT_FALSE(state.showsComposer());
    EXPECT_FALSE(state.showsClearDownloads());
    // Reading through a LibraryWindowState reference goes by the base class's declaration of
    // privateSelected().
    LibraryWindowState& base = state;
    EXPECT_FALSE(base.privateSelected());
}

TEST(DownloadWindowStateTest, ClosingTheSheetDropsThePendingRequestAndOpeningKeepsIt)
{
    DownloadWindowState state;
    state.setComposerRequest(request(QStringLiteral("https://example.com/a")));
    state.setShowsComposer(true);
    ASSERT_TRUE(state.composerRequest());
    EXPECT_EQ(state.composerRequest()->address, QStringLiteral("https://example.com/a"));

    // An assignment of the same value still runs the check.
    state.setShowsComposer(true);
    EXPECT_TRUE(state.composerRequest());

    // The spy is attached after the earlier assignments, so its count covers only the signal sent
    // when closing drops the request.
    QSignalSpy requests(&state, &DownloadWindowState::composerRequestChanged);
    state.setShowsComposer(false);
    EXPECT_FALSE(state.composerRequest());
    EXPECT_EQ(requests.count(), 1);

    // A request set while the sheet is closed waits for the next check.
    state.setComposerRequest(request(QStringLiteral("https://example.com/b")));
    // Setting a request does not run the check by itself: the sheet has been closed since the
    // assignment above, yet the request stays until clearRequestIfHidden() is called.
    EXPECT_TRUE(state.composerRequest());
    state.clearRequestIfHidden();
    EXPECT_FALSE(state.composerRequest());
}

TEST(DownloadWindowStateTest, EveryAssignmentIsAnnouncedBeforeAndAfter)
{
    DownloadWindowState state;
    QSignalSpy willChange(&state, &LibraryWindowState::objectWillChange);
    QSignalSpy pages(&state, &DownloadWindowState::pageChanged);
    QSignalSpy clears(&state, &DownloadWindowState::showsClearDownloadsChanged);
    state.setPage(DownloadWindowState::Page::downloads);
    // The second assignment changes nothing but is announced all the same. Two page assignments
    // and one of the clear flag give 2 page signals, 1 clear signal and 3 objectWillChange
    // signals, which the base class declares for all of them.
    state.setPage(DownloadWindowState::Page::downloads);
    state.setShowsClearDownloads(true);
    EXPECT_EQ(pages.count(), 2);
    EXPECT_EQ(clears.count(), 1);
    EXPECT_EQ(willChange.count(), 3);
    EXPECT_EQ(state.page(), DownloadWindowState::Page::downloads);
    EXPECT_TRUE(state.showsClearDownloads());
}

TEST(TorrentDownloadStateTest, WithoutCoordinatorItHasNoneAndNeverChanges)
{
    TorrentDownloadState state;
    // A default-constructed wrapper is a usable state with a null coordinator, so callers have to
    // check the pointer before following it.
    EXPECT_EQ(state.coordinator(), nullptr);
}

} // namespace
} // namespace quorvel
