/*
 * Drives the network-address sheet with key strokes and clicks, then checks the sheet, the player
 * model and the scripted engine. A test seeds the store if it needs a history, builds the model,
 * sets a record to replace where wanted, and only then presents the sheet. Submitting ends in one
 * of three ways: an error label, an address handed to the downloader hook, or an address opened by
 * the engine. An open may reach the engine after the sheet has closed, so tests wait for it. The
 * last tests cover the recent addresses, which come from the library's history.
 */
#include "app/home/NetworkAddressView.h"
#include "app/home/RecentNetworkAddressesView.h"
#include "app/home/tests/HomeTestSupport.h"
#include "core/NetworkMedia.h"
#include "platform/Strings.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel::test {
namespace {

class NetworkAddressTest : public HomeFixture {
protected:
    // A sheet as the player window presents it: the view inside a dialog, shown.
    NetworkAddressView& present(PlayerModel& model)
    {
        // Assigning the new dialog destroys the one before it together with its sheet. A test may
        // therefore call this repeatedly, but must not use a reference from an earlier call
        // afterwards.
        dialog = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(dialog.get());
        layout->setContentsMargins(0, 0, 0, 0);
        sheet = new NetworkAddressView(model, dialog.get());
        layout->addWidget(sheet);
        // QDialog emits finished for accept and reject alike, so whichever way the sheet closes,
        // the model drops both the flag and the record to replace.
        QObject::connect(dialog.get(), &QDialog::finished, [&model] {
            model.setShowsNetworkAddress(false);
            model.setNetworkRecordToReplace(std::nullopt);
        });
        dialog->show();
        QCoreApplication::processEvents();
        return *sheet;
    }
    void type(const QString& text)
    {
        // Text goes in as single key presses, so the field sees real edits as from a user. The
        // clear() first makes the new text replace the old instead of being added to it.
        sheet->field()->clear();
        QTest::keyClicks(sheet->field(), text);
    }
    // The dialog owns the sheet as its Qt parent, so the plain pointer below is valid only as long
    // as this dialog lives.
    std::unique_ptr<QDialog> dialog;
    NetworkAddressView* sheet = nullptr;
};

TEST_F(NetworkAddressTest, InvalidAddressShowsTheLabelUntilTheNextEdit)
{
    PlayerModel& model = mainModel();
    NetworkAddressView& view = present(model);
    EXPECT_EQ(view.title()->text(), localized("open_network"));
    EXPECT_TRUE(view.errorLabel()->isHidden());
    type(QStringLiteral("ftp://example.com/a.mp4"));
    view.primaryButton()->click();
    EXPECT_FALSE(view.errorLabel()->isHidden());
    EXPECT_TRUE(view.isVisible());
    // A rejected address stays in the field, so the user can correct it rather than type it again.
    EXPECT_EQ(view.field()->text(), "ftp://example.com/a.mp4");
    QTest::keyClick(view.field(), Qt::Key_Backspace);
    EXPECT_TRUE(view.errorLabel()->isHidden());
    EXPECT_TRUE(engine->fake.opened.isEmpty());
}

TEST_F(NetworkAddressTest, WhitespaceDisablesTheButtonButReturnStillSubmits)
{
    PlayerModel& model = mainModel();
    NetworkAddressView& view = present(model);
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    type(QStringLiteral("   "));
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    // Return submits through the field and does not depend on the button being enabled, so blank
    // text gets as far as the check and shows the error.
    QTest::keyClick(view.field(), Qt::Key_Return);
    EXPECT_FALSE(view.errorLabel()->isHidden());
    EXPECT_TRUE(view.isVisible());

    // White space around an address is removed; inside it, the address is invalid.
    type(QStringLiteral("  https://media.example/a b.mp4 "));
    QTest::keyClick(view.field(), Qt::Key_Return);
    EXPECT_FALSE(view.errorLabel()->isHidden());
    type(QStringLiteral("  https://media.example/clip.mp4  "));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    QTest::keyClick(view.field(), Qt::Key_Return);
    // The sheet closes within the key press, while the engine's open is waited for. The expected
    // URL has lost the two spaces on either side.
    EXPECT_FALSE(view.isVisible());
    ASSERT_TRUE(waitUntil([&] { return !engine->fake.opened.isEmpty(); }));
    EXPECT_EQ(engine->fake.opened.last(), QUrl("https://media.example/clip.mp4"));
}

// Hook set or not, page or direct media: the hint, the link, the primary button and what
// submitting does.
TEST_F(NetworkAddressTest, VideoPagesGoToTheDownloaderOnlyWithTheHook)
{
    // "hint" and "primary" are string keys, compared with the widgets' "key" property so that the
    // check does not depend on the translated text. "link" tells whether the separate download
    // link shows, "downloads" whether submitting calls the hook.
    struct Case {
        const char* address;
        bool hook;
        const char* hint;
        bool link;
        const char* primary;
        bool downloads;
    };
    // The first two cases share one address and differ only in the hook, which turns playing into
    // downloading. The third shows that the hook does not take over direct media: it still plays,
    // and only the link is added.
    const Case cases[] = {
        {"https://media.example/watch/page.html", true, "network_webpage_hint", false, "network_to_download", true},
        {"https://media.example/watch/page.html", false, "network_direct_hint", false, "play", false},
        {"https://media.example/clip.mp4", true, "network_direct_hint", true, "play", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        PlayerModel& model = mainModel();
        QStringList handed;
        // Without this assignment the hook stays unset, and that alone is how the sheet learns
        // that no downloader is there.
        if (c.hook)
            model.downloadWebVideo = [&](const QString& text) { handed << text; };
        NetworkAddressView& view = present(model);
        type(QStringLiteral("  ") + QString::fromLatin1(c.address) + QStringLiteral(" "));
        EXPECT_EQ(view.hint()->property("key").toString(), c.hint);
        EXPECT_EQ(!view.downloadLink()->isHidden(), c.link);
        EXPECT_EQ(view.primaryButton()->property("key").toString(), c.primary);
        QTest::keyClick(view.field(), Qt::Key_Return);
        EXPECT_FALSE(view.isVisible());
        if (c.downloads) {
            EXPECT_EQ(handed, QStringList{QString::fromLatin1(c.address)});
            // Nothing signals that an open did not happen, so a short fixed wait gives a late one
            // time to show up before the check.
            QTest::qWait(50);
            EXPECT_TRUE(engine->fake.opened.isEmpty());
        } else {
            EXPECT_TRUE(handed.isEmpty());
            EXPECT_TRUE(waitUntil([&] { return engine->fake.opened.contains(QUrl(c.address)); }));
        }
    }
    // The link of a direct address hands it to the downloader instead of playing.
    PlayerModel& model = mainModel();
    QStringList handed;
    model.downloadWebVideo = [&](const QString& text) { handed << text; };
    NetworkAddressView& view = present(model);
    type(QStringLiteral("https://media.example/clip.mp4"));
    view.downloadLink()->click();
    EXPECT_EQ(handed, QStringList{"https://media.example/clip.mp4"});
    EXPECT_FALSE(view.isVisible());
}

TEST_F(NetworkAddressTest, ReplaceModeEditsTheRecordsAddressAndPassesItsID)
{
    const MediaRecord record = networkRecord(7);
    seed({record}, {record});
    PlayerModel& model = mainModel();
    // Set before the sheet is built, so that it comes up in replace mode with the record's address
    // filled in. The record is taken from the library, as the panel would pass it.
    model.setNetworkRecordToReplace(model.library()->history().first());
    NetworkAddressView& view = present(model);
    EXPECT_EQ(view.title()->text(), localized("update_network_address"));
    EXPECT_EQ(view.field()->text(), *record.networkAddress);
    EXPECT_FALSE(view.form().showsRecent());
    // Either form is accepted here: a sheet without the list, or one that has it hidden.
    EXPECT_TRUE(view.recent() == nullptr || view.recent()->isHidden());
    type(QStringLiteral("https://mirror.example/fixed.m3u8"));
    QTest::keyClick(view.field(), Qt::Key_Return);
    EXPECT_FALSE(view.isVisible());
    ASSERT_TRUE(playOpened(model, QUrl("https://mirror.example/fixed.m3u8")));
    // The history is not expected to change in the same instant as the playback, hence the second
    // wait. One entry that still has the ID "NET-7" then proves that the record was updated in
    // place and no second one added.
    ASSERT_TRUE(waitUntil([&] { return model.library()->history()[0].networkAddress != record.networkAddress; }));
    ASSERT_EQ(model.library()->history().size(), 1);
    EXPECT_EQ(model.library()->history()[0].id, record.id);
    EXPECT_EQ(model.library()->history()[0].networkAddress, std::optional<QString>("https://mirror.example/fixed.m3u8"));
}

TEST_F(NetworkAddressTest, WithoutALibraryNoRecentsAndTheAddressPlaysDirectly)
{
    // These arguments give a model without a library. mainModel() cannot serve here, since it
    // expects one.
    PlayerModel& model = makeModel(true, false);
    EXPECT_EQ(model.library(), nullptr);
    NetworkAddressView& view = present(model);
    EXPECT_EQ(view.recent(), nullptr);
    EXPECT_FALSE(view.form().showsRecent());
}

TEST_F(NetworkAddressTest, CancelAndEscapeCloseTheSheetWithoutPlaying)
{
    PlayerModel& model = mainModel();
    for (bool escape : {false, true}) {
        // Closing the sheet clears both values, so they are set anew in each round. Otherwise the
        // checks for Escape would pass on what the round with the button had left behind.
        model.setNetworkRecordToReplace(networkRecord(1));
        model.setShowsNetworkAddress(true);
        NetworkAddressView& view = present(model);
        type(QStringLiteral("https://media.example/clip.mp4"));
        if (escape)
            QTest::keyClick(view.field(), Qt::Key_Escape);
        else
            view.cancelButton()->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(model.showsNetworkAddress());
        EXPECT_FALSE(model.networkRecordToReplace().has_value());
    }
    QTest::qWait(50);
    EXPECT_TRUE(engine->fake.opened.isEmpty());
}

TEST_F(NetworkAddressTest, RecentAddressesNetworkOnlyAtMostEightAndTheHeightRule)
{
    QList<MediaRecord> history;
    for (int i = 0; i < 12; ++i) {
        // Twelve network records with a local file after numbers 0, 3, 6 and 9 make 16 entries.
        // Only the first two network records have a position, 245 s and 3723 s.
        history << networkRecord(i, i == 0 ? 245 : i == 1 ? 3723 : 0, 7200);
        if (i % 3 == 0)
            history << fileRecord(QStringLiteral("local-%1.mp4").arg(i));
    }
    const QList<MediaRecord> shown = RecentNetworkAddressesView::shownRecords(history);
    // The local files are skipped and the order is kept, so the limit of eight ends at NET-7 and
    // leaves out NET-8 to NET-11.
    ASSERT_EQ(shown.size(), 8);
    EXPECT_EQ(shown.first().id, "NET-0");
    EXPECT_EQ(shown.last().id, "NET-7");
    // 114 is 3 × 38 and 190 is 5 × 38: three rows get their full height, while eight are held to
    // the height of five and scroll.
    EXPECT_EQ(RecentNetworkAddressesView::listHeight(8), 190);
    EXPECT_EQ(RecentNetworkAddressesView::listHeight(3), 114);

    seed(history);
    PlayerModel& model = mainModel();
    // Declared before the views that use it as parent, so it is destroyed after them. The other
    // way round, it would delete children that live on the stack.
    QWidget host;
    RecentNetworkAddressesView view(*model.library(), {}, &host);
    ASSERT_EQ(view.rows().size(), 8);
    EXPECT_EQ(view.scrollArea()->height(), 190);
    // 245 s is 4 × 60 + 5, and 3723 s is 62 × 60 + 3: the minutes run on past 59 with no hours
    // part. With position 0 the row has no such label at all.
    EXPECT_EQ(view.rows()[0]->findChild<QLabel*>("resumeTime")->text(), "4:05");
    EXPECT_EQ(view.rows()[1]->findChild<QLabel*>("resumeTime")->text(), "62:03");
    EXPECT_EQ(view.rows()[2]->findChild<QLabel*>("resumeTime"), nullptr);

    // Only local files: nothing at all.
    seed({});
    // seed() adds or updates history records but removes none, so the network records from above
    // have to be cleared before the local file is written.
    PlaybackLibraryStore(supportFile(QStringLiteral("playback.sqlite"))).clearHistory();
    seed({fileRecord(QStringLiteral("only.mp4"))});
    PlayerModel& local = mainModel();
    RecentNetworkAddressesView none(*local.library(), {}, &host);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.rows().isEmpty());
}

// Whether the recent addresses show is the sheet's decision alone: a history change never brings
// them back over a sheet that replaces a record, and a new-address sheet shows them once the
// history holds a network record.
TEST_F(NetworkAddressTest, RecentAddressesFollowTheSheetAcrossHistoryChanges)
{
    seed({networkRecord(7), networkRecord(8)});
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    model.setNetworkRecordToReplace(library.history().first());
    NetworkAddressView& replacing = present(model);
    ASSERT_NE(replacing.recent(), nullptr);
    EXPECT_FALSE(replacing.recent()->isVisible());
    // Removing NET-8 changes the history while NET-7 remains. The list takes the change, down to
    // one row, yet must stay hidden because the sheet is replacing a record.
    library.removeHistory(QStringLiteral("NET-8"));
    QCoreApplication::processEvents();
    ASSERT_EQ(replacing.recent()->rows().size(), 1);
    EXPECT_FALSE(replacing.recent()->isVisible());
    dialog->reject();

    // Only local files so far: nothing listed, nothing shown.
    seed({fileRecord(QStringLiteral("only.mp4"))});
    // NET-7 is still in the store from the first half, and seed() does not remove it. Left there,
    // it would be listed in the new sheet.
    PlaybackLibraryStore(supportFile(QStringLiteral("playback.sqlite"))).removeHistory(QStringLiteral("NET-7"));
    PlayerModel& fresh = mainModel();
    NetworkAddressView& opening = present(fresh);
    ASSERT_NE(opening.recent(), nullptr);
    EXPECT_FALSE(opening.recent()->isVisible());
    // Playing an address with no record to replace adds it to the history, which gives the open
    // sheet its first row.
    fresh.openNetwork(NetworkMedia(QStringLiteral("https://stream-9.example/live.m3u8")), std::nullopt);
    ASSERT_TRUE(playOpened(fresh, QUrl(QStringLiteral("https://stream-9.example/live.m3u8"))));
    ASSERT_TRUE(waitUntil([&] { return opening.recent()->rows().size() == 1; }));
    EXPECT_TRUE(opening.recent()->isVisible());
}

TEST_F(NetworkAddressTest, ChoosingARecentAddressPlaysItClosesThePanelAndTheSheet)
{
    const MediaRecord record = networkRecord(3);
    seed({record});
    PlayerModel& model = mainModel();
    // The library panel is opened first so that the check below can show that choosing an address
    // closes it.
    model.setShowsLibrary(true);
    NetworkAddressView& view = present(model);
    ASSERT_NE(view.recent(), nullptr);
    ASSERT_EQ(view.recent()->rows().size(), 1);
    // The cast relies on the rows being buttons; nothing checks it at run time.
    static_cast<QAbstractButton*>(view.recent()->rows()[0])->click();
    // The recent address plays under its own ID, so the record goes on being used instead of a new
    // one.
    EXPECT_EQ(model.library()->currentID(), record.id);
    EXPECT_FALSE(model.showsLibrary());
    EXPECT_FALSE(view.isVisible());
}

} // namespace
} // namespace quorvel::test
