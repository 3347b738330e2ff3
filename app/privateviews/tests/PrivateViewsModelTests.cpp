// The private views' models: set-up and unlock, the sheets, the private library's list and
// its confirmations, the importer and the move-in overlay, and the covers.
#include "FakePrivateSpace.h"

#include "app/library/LibraryWindowState.h"
#include "app/privateviews/PrivateLibraryCover.h"
#include "app/privateviews/PrivateLibraryImporterModel.h"
#include "app/privateviews/PrivateLibraryModel.h"
#include "app/privateviews/PrivateSheetModels.h"
#include "app/privateviews/PrivateUnlockModel.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

using Mode = PrivateUnlockModel::Mode;

// Keeps the order of the items, so one comparison checks both which items are listed and how they
// are sorted.
QStringList names(const QList<VaultItem>& items)
{
    QStringList result;
    for (const VaultItem& item : items) {
        result << item.name;
    }
    return result;
}

// Group ids lie above 500, apart from the item ids: group(1, ...) has the id uuid(501), which the
// tests below use for assignments and selections.
LibraryGroup group(int n, const QString& name)
{
    return LibraryGroup(uuid(500 + n), name, LibraryGroup::Icon::star);
}

} // namespace

// With no space and no recovery code the model asks for a set-up. Biometrics are switched on to
// show that they alone do not bring out the fingerprint button while there is nothing to unlock.
TEST(PrivateUnlock, FirstStartShowsTheSetUpForm)
{
    FakePrivateSpace space;
    space.biometrics = true;
    PrivateUnlockModel model(space.access());
    EXPECT_EQ(model.mode(), Mode::setUp);
    EXPECT_EQ(model.titleKey(), "private_title");
    EXPECT_EQ(model.subtitleKey(), "private_setup_hint");
    EXPECT_TRUE(model.showsConfirmation());
    EXPECT_FALSE(model.showsRecoveryField());
    EXPECT_EQ(model.mainButtonKey(), "private_create");
    EXPECT_FALSE(model.showsFingerprint());
    EXPECT_FALSE(model.showsModeLink());
    EXPECT_EQ(model.columnWidth(), 320);
    EXPECT_EQ(model.focusedField(), PrivateUnlockModel::Field::password);
}

// The two texts are compared before their length is looked at: "abc" and "abd" are both too short,
// yet the error is the mismatch. Five letters are refused, while six emoji pass, although each
// takes two UTF-16 units and the string has a size() of 12.
TEST(PrivateUnlock, SetUpValidatesMismatchBeforeLengthAndCountsCharacters)
{
    struct Case {
        QString password;
        QString confirmation;
        std::optional<QString> errorKey;
    };
    const QString sixEmoji = QString::fromUtf8("😀😀😀😀😀😀");
    const QList<Case> cases{
        {"abcde", "abcde", "private_password_short"},
        {"abc", "abd", "private_password_mismatch"},
        {"abcdef", "abcdeF", "private_password_mismatch"},
        {sixEmoji, sixEmoji, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets its own space and model, so an error or a call left by one cannot satisfy
        // the checks of the next.
        FakePrivateSpace space;
        PrivateUnlockModel model(space.access());
        model.setPassword(c.password);
        model.setConfirmation(c.confirmation);
        model.submit();
        if (c.errorKey) {
            EXPECT_EQ(space.error, localized(*c.errorKey)) << c.password.toStdString();
            EXPECT_TRUE(space.calls.isEmpty());
            EXPECT_EQ(model.password(), c.password); // a refusal keeps the texts
            EXPECT_EQ(model.confirmation(), c.confirmation);
        } else {
            EXPECT_EQ(space.calls, QStringList{"create:" + c.password});
            // Once the password is handed over, the model keeps neither text.
            EXPECT_TRUE(model.password().isEmpty());
            EXPECT_TRUE(model.confirmation().isEmpty());
        }
    }
}

// Follows one code from its display to its confirmation and then replaces it. A code on show
// decides the mode even though the space exists and is locked. Copying and saving are separate: a
// successful copy changes the button, but only the tick opens the way on.
TEST(PrivateUnlock, RecoveryCodeSectionNeedsTheSavedTickAndResetsWithEveryNewCode)
{
    FakePrivateSpace space;
    PrivateUnlockModel model(space.access());
    space.exists = true;
    space.recoveryCode = "AAAA-BBBB";
    model.recoveryCodeChanged();
    EXPECT_EQ(model.mode(), Mode::recoveryCode);
    EXPECT_EQ(model.columnWidth(), 380);
    EXPECT_FALSE(model.subtitleKey());
    EXPECT_FALSE(model.continueEnabled());

    space.copyAccepted = false;
    // The model is given the copying function and goes by its result. On false the button keeps
    // its first label and the error is put into the space.
    model.copyRecoveryCode([](const QString&) { return false; });
    EXPECT_FALSE(model.copiedRecovery());
    EXPECT_EQ(model.copyButtonKey(), "private_recovery_copy");
    EXPECT_EQ(space.error, localized("private_recovery_copy_failed"));

    QString copied;
    model.copyRecoveryCode([&](const QString& text) { copied = text; return true; });
    EXPECT_EQ(copied, "AAAA-BBBB");
    EXPECT_EQ(model.copyButtonKey(), "private_recovery_copied");
    EXPECT_EQ(model.copyButtonSymbol(), "checkmark");

    // Copied but not ticked: the call itself must do nothing, not just the button look disabled.
    model.continueAfterRecoveryCode();
    EXPECT_TRUE(space.calls.isEmpty());
    model.setSavedRecovery(true);
    // A running operation blocks Continue although the tick is set; when it ends, the same tick
    // counts again.
    space.busy = true;
    EXPECT_FALSE(model.continueEnabled());
    space.busy = false;
    model.continueAfterRecoveryCode();
    // The whole log is compared, so the refused attempt above was dropped and not sent later.
    EXPECT_EQ(space.calls, QStringList{"confirmRecoveryCode"});

    space.recoveryCode = "CCCC-DDDD";
    // The new code has been neither copied nor saved. A tick left from the old one would let the
    // user confirm a code they never stored.
    model.recoveryCodeChanged();
    EXPECT_FALSE(model.copiedRecovery());
    EXPECT_FALSE(model.savedRecovery());

    // Cancelling locks the space and does not confirm the code.
    model.cancelRecoveryCode();
    EXPECT_EQ(space.calls.last(), "lock");
}

// The button and submit() follow different rules. An empty password disables the button but is
// still forwarded by submit(), while a busy space stops both.
TEST(PrivateUnlock, LockedModeUnlocksEvenWithAnEmptyPasswordAndOffersTheFingerprint)
{
    FakePrivateSpace space;
    space.exists = true;
    PrivateUnlockModel model(space.access());
    EXPECT_EQ(model.mode(), Mode::locked);
    EXPECT_EQ(model.subtitleKey(), "private_locked_hint");
    EXPECT_FALSE(model.showsConfirmation());
    EXPECT_EQ(model.mainButtonKey(), "private_unlock");
    EXPECT_FALSE(model.mainButtonEnabled());
    EXPECT_FALSE(model.showsFingerprint());
    // Set after the model was built: whether the fingerprint is offered is read from the space at
    // each question, not remembered.
    space.biometrics = true;
    EXPECT_TRUE(model.showsFingerprint());

    // Return in the empty field still asks the store, which answers with a wrong password.
    model.submit();
    EXPECT_EQ(space.calls, QStringList{"unlock:"});

    model.setPassword("secret");
    EXPECT_TRUE(model.mainButtonEnabled());
    space.busy = true;
    EXPECT_FALSE(model.mainButtonEnabled());
    model.submit();
    EXPECT_EQ(model.password(), "secret"); // ignored while busy, texts kept
    EXPECT_EQ(space.calls.size(), 1);
    space.busy = false;
    // The text kept through the refusal is sent now, and only after being sent is it emptied.
    model.submit();
    EXPECT_EQ(space.calls.last(), "unlock:secret");
    EXPECT_TRUE(model.password().isEmpty());
}

// toggleMode() goes back and forth between locked and recovering. What was typed for one form must
// not show up in the other, so the switch empties it, and the focus moves to the recovery field or
// back to the password field.
TEST(PrivateUnlock, ForgottenPasswordSwitchesToRecoveringAndBack)
{
    FakePrivateSpace space;
    space.exists = true;
    space.biometrics = true;
    PrivateUnlockModel model(space.access());
    model.setPassword("typed");
    model.toggleMode();
    EXPECT_EQ(model.mode(), Mode::recovering);
    EXPECT_EQ(model.titleKey(), "private_reset_password");
    EXPECT_EQ(model.subtitleKey(), "private_reset_hint");
    EXPECT_TRUE(model.showsRecoveryField());
    EXPECT_TRUE(model.showsConfirmation());
    EXPECT_EQ(model.passwordPlaceholderKey(), "private_new_password");
    EXPECT_EQ(model.modeLinkKey(), "private_use_password");
    EXPECT_EQ(model.mainButtonKey(), "private_reset_password");
    EXPECT_FALSE(model.showsFingerprint());
    EXPECT_EQ(model.focusedField(), PrivateUnlockModel::Field::recovery);
    EXPECT_TRUE(model.password().isEmpty());

    model.setRecovery(" code ");
    model.setPassword("newpass");
    model.setConfirmation("newpass");
    model.submit();
    // The fake logs the new password, the code and the current password in this order. The last is
    // "none", because the recovery code is given in its place.
    EXPECT_EQ(space.calls, QStringList{"changePassword:newpass/ code /none"}); // exactly as typed
    EXPECT_TRUE(model.recovery().isEmpty());

    // Submitting emptied the texts but left the mode at recovering, so a single toggle leads back
    // to locked.
    model.setRecovery("x");
    model.toggleMode();
    EXPECT_EQ(model.mode(), Mode::locked);
    EXPECT_EQ(model.focusedField(), PrivateUnlockModel::Field::password);
    EXPECT_TRUE(model.recovery().isEmpty());
}

// Both ways of leaving run through the same checks by pointer to member, so they cannot drift
// apart unnoticed. The texts are typed anew in each round, because the first round has emptied
// them.
TEST(PrivateUnlock, TypedTextsGoWhenTheApplicationResignsOrTheViewGoes)
{
    FakePrivateSpace space;
    PrivateUnlockModel model(space.access());
    for (auto leave : {&PrivateUnlockModel::applicationResignedActive, &PrivateUnlockModel::disappeared}) {
        model.setPassword("one");
        model.setConfirmation("two");
        model.setRecovery("three");
        model.setSavedRecovery(true);
        (model.*leave)();
        EXPECT_TRUE(model.password().isEmpty());
        EXPECT_TRUE(model.confirmation().isEmpty());
        EXPECT_TRUE(model.recovery().isEmpty());
        EXPECT_TRUE(model.savedRecovery()); // flags are not touched
    }
}

// The conditions are met one after another: first the length, then the matching confirmation, then
// the current password, and canSave() turns true only with the last. A busy space takes it back
// without touching the texts.
TEST(PrivateSheets, PasswordSheetSavesOnlyAValidConfirmedPasswordAndEmptiesAtOnce)
{
    FakePrivateSpace space;
    space.unlocked = true;
    PrivatePasswordModel model(space.access());
    int dismissed = 0;
    QObject::connect(&model, &PrivatePasswordModel::dismissRequested, [&] { ++dismissed; });
    model.setPassword("abcde");
    model.setConfirmation("abcde");
    EXPECT_FALSE(model.canSave());
    model.setPassword("abcdef");
    EXPECT_FALSE(model.canSave());
    model.setConfirmation("abcdef");
    EXPECT_FALSE(model.canSave()); // the store asks for the current password
    model.setCurrentPassword("old pass");
    EXPECT_TRUE(model.canSave());
    space.busy = true;
    EXPECT_FALSE(model.canSave());
    space.busy = false;
    model.save();
    // This route uses no recovery code, so "none" stands in the middle and the current password
    // follows it.
    EXPECT_EQ(space.calls, QStringList{"changePassword:abcdef/none/old pass"});
    // The sheet asks to be closed as soon as the change is handed over; the fake reports no
    // outcome that it could wait for.
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(model.currentPassword().isEmpty());
    EXPECT_TRUE(model.password().isEmpty());
    EXPECT_TRUE(model.confirmation().isEmpty());

    // Resigning empties and keeps the sheet; a lock empties and closes it.
    model.setPassword("typed");
    model.applicationResignedActive();
    EXPECT_TRUE(model.password().isEmpty());
    EXPECT_EQ(dismissed, 1);
    model.setPassword("typed");
    // The same handler hears of an unlock too, and that must not close the sheet: the count stays
    // at 1.
    model.unlockedChanged(true);
    EXPECT_EQ(dismissed, 1);
    model.unlockedChanged(false);
    EXPECT_TRUE(model.password().isEmpty());
    EXPECT_EQ(dismissed, 2);
}

// The delays are compared in the order they are offered: 60, 300 and 900 seconds are one, five and
// fifteen minutes. The model is built before biometrics are switched on, so the sheet has to ask
// the space each time.
TEST(PrivateSheets, SettingsSheetOffersFourDelaysAndBiometricsOnlyWhenAvailable)
{
    FakePrivateSpace space;
    PrivateSettingsModel model(space.access());
    QList<int> seconds;
    for (const auto& option : PrivateSettingsModel::autoLockOptions()) {
        seconds << option.seconds;
    }
    EXPECT_EQ(seconds, (QList<int>{0, 60, 300, 900}));
    EXPECT_FALSE(model.showsBiometrics());
    space.biometrics = true;
    EXPECT_TRUE(model.showsBiometrics());
    // A request made while the space is busy is dropped, not put off: the log later holds just the
    // two calls made after it became idle.
    space.busy = true;
    model.enableBiometrics();
    EXPECT_TRUE(space.calls.isEmpty());
    space.busy = false;
    model.enableBiometrics();
    model.disableBiometrics();
    EXPECT_EQ(space.calls, (QStringList{"enableBiometrics", "disableBiometrics"}));
    int dismissed = 0;
    QObject::connect(&model, &PrivateSettingsModel::dismissRequested, [&] { ++dismissed; });
    model.unlockedChanged(false);
    EXPECT_EQ(dismissed, 1);
}

// Four items picked for the edges of sorting and searching. Café and Zoo share a duration of 20
// and have no size, the names mix upper and lower case, and one has an accent. Only Beach, item 3,
// is in a group, uuid(501), so "Empty", uuid(502), is a group without items.
class PrivateLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test goes on with
        // `defaults` still null.
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(folder.filePath("defaults.ini"));
        space.unlocked = true;
        space.exists = true;
        space.state.groups = {group(1, "Trips"), group(2, "Empty")};
        space.items = {vaultItem(3, "Beach", 30, 300), vaultItem(1, "beach party", 10, 100),
                       vaultItem(2, "Café", 20), vaultItem(4, "Zoo", 20)};
        space.state.assignments.insert(uuid(3), uuid(501));
    }

    // Each call makes a new model over the same space and the same defaults, so a second call acts
    // like a restart of the program.
    std::unique_ptr<PrivateLibraryModel> make()
    {
        return std::make_unique<PrivateLibraryModel>(space.access(), *defaults);
    }

    // Declared before `defaults`, so it is destroyed after it, and the folder still exists when
    // the settings object goes.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    FakePrivateSpace space;
};

TEST_F(PrivateLibrary, VisibleItemsFollowRowSearchAndTheLibrarySort)
{
    auto model = make();
    EXPECT_EQ(model->sort(), MediaLibrarySort::added);
    EXPECT_FALSE(model->sortAscending());

    // Names are ordered without regard to case. By plain character codes the capitals would come
    // first and "beach party" would land behind "Zoo".
    model->setSort(MediaLibrarySort::name);
    model->setSortAscending(true);
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Beach", "beach party", "Café", "Zoo"}));

    // Equal durations fall back to the id order in both directions.
    model->setSort(MediaLibrarySort::duration);
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"beach party", "Café", "Zoo", "Beach"}));
    // Café (id 2) and Zoo (id 4) tie at 20 and keep this order when the direction flips. Simply
    // reversing the ascending list would put Zoo first.
    model->setSortAscending(false);
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Beach", "Café", "Zoo", "beach party"}));

    // Missing sizes after present ones.
    model->setSort(MediaLibrarySort::size);
    model->setSortAscending(true);
    // Sizes 100 and 300 come first, then the two items without a size, again in id order.
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"beach party", "Beach", "Café", "Zoo"}));

    // The search passes over case and accents, so "cafe" finds "Café". The space at the end of
    // "beach " counts, though, which leaves out the item called just "Beach".
    model->setSearch("cafe");
    EXPECT_EQ(names(model->visibleItems()), QStringList{"Café"});
    model->setSearch("beach ");
    EXPECT_EQ(names(model->visibleItems()), QStringList{"beach party"}); // not trimmed
    model->setSearch("");

    // Item 3 is the only one with an assignment, so it is the one that drops out, and the sort by
    // size stays on. The choice also shows in the space: a group leaves its id there, while
    // ungrouped has none.
    model->setSelection(LibrarySidebarSelection::ungrouped());
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"beach party", "Café", "Zoo"}));
    EXPECT_EQ(space.selectedGroup, std::nullopt);
    model->setSelection(LibrarySidebarSelection::group(uuid(501)));
    EXPECT_EQ(names(model->visibleItems()), QStringList{"Beach"});
    EXPECT_EQ(space.selectedGroup, uuid(501));

    // Preferences of the user: a new model reads them back.
    EXPECT_EQ(make()->sort(), MediaLibrarySort::size);
    EXPECT_TRUE(make()->sortAscending());
    EXPECT_EQ(defaults->value("private.library.sort").toString(), "size");
}

// emptyState() says what an empty list would show and does not look at the list itself: four items
// are present here. A search text alone changes the answer, and with it the import menu goes away.
TEST_F(PrivateLibrary, EmptyStateAndCardInputs)
{
    auto model = make();
    EXPECT_EQ(model->emptyState().textKey, "private_empty");
    EXPECT_EQ(model->emptyState().symbol, "lock.rectangle.stack");
    EXPECT_TRUE(model->emptyState().showsImportMenu);
    model->setSearch("nothing");
    EXPECT_EQ(model->emptyState().textKey, "library_search_empty");
    EXPECT_EQ(model->emptyState().symbol, "magnifyingglass");
    EXPECT_FALSE(model->emptyState().showsImportMenu);

    const DownloadVideoCard::Inputs card = model->cardInputs(space.items[0], std::nullopt);
    EXPECT_EQ(card.item.id, uuid(3));
    EXPECT_FALSE(card.item.size); // the card's proxy has no size; the declared one is separate
    EXPECT_EQ(card.declaredSize, 300);
    EXPECT_EQ(card.groupID, uuid(501));
    EXPECT_TRUE(card.isPrivate);
    EXPECT_FALSE(card.url);
    const DownloadVideoCard::Actions actions = model->cardActions(space.items[0]);
    // These actions stay unset for a private item, whereas deleteItems and privacyAction, which
    // the tests below call, are set.
    EXPECT_FALSE(actions.rename);
    EXPECT_FALSE(actions.enqueue);
    EXPECT_FALSE(actions.exportAudio);
}

// Starts from a sort whose order differs from the ids, so that a range taken by id would give
// another result than one taken by position.
TEST_F(PrivateLibrary, SelectionClicksRangesAndSelectAll)
{
    auto model = make();
    model->setSort(MediaLibrarySort::name);
    model->setSortAscending(true); // Beach(3), beach party(1), Café(2), Zoo(4)
    model->click(uuid(3), false, false);
    // The last argument extends the selection from the card clicked before. Between Beach (3) and
    // Café (2) stands beach party (1), so the range has three cards.
    model->click(uuid(2), false, true);
    EXPECT_EQ(model->videos().ids(), (QSet<QUuid>{uuid(3), uuid(1), uuid(2)}));
    // The second argument toggles a single card: item 1 was selected and leaves, the other two
    // stay.
    model->click(uuid(1), true, false);
    EXPECT_EQ(model->videos().ids(), (QSet<QUuid>{uuid(3), uuid(2)}));

    // Deleting from a selected card asks about the whole selection; from another card, that card.
    model->cardActions(space.items[0]).deleteItems();
    EXPECT_EQ(model->deleting(), (QSet<QUuid>{uuid(3), uuid(2)}));
    model->confirmDelete();
    EXPECT_EQ(space.calls.last(), "delete:2");
    EXPECT_TRUE(model->deleting().isEmpty());
    model->cardActions(space.items[3]).deleteItems();
    EXPECT_EQ(model->deleting(), QSet<QUuid>{uuid(4)});
    model->cancelDelete();

    model->setSearchFocused(true);
    EXPECT_FALSE(model->selectAllEnabled()); // Command-A belongs to the field
    model->setSearchFocused(false);
    model->selectAll();
    EXPECT_EQ(model->videos().ids().size(), 4);

    // A search hides cards: they leave the selection.
    model->setSearch("beach");
    EXPECT_EQ(model->videos().ids(), (QSet<QUuid>{uuid(3), uuid(1)}));
    model->blankClick();
    EXPECT_TRUE(model->videos().ids().isEmpty());
}

// A group without items is removed at once, while one in use waits in removing() until it is
// confirmed. "Empty" has no assignment, and "Trips" holds item 3.
TEST_F(PrivateLibrary, GroupRemovalAsksOnlyForAGroupInUseAndTheRowFallsBack)
{
    auto model = make();
    model->removeGroup(space.state.groups[1]);
    EXPECT_EQ(space.calls, QStringList{"removeGroup:Empty"});
    EXPECT_FALSE(model->removing());

    model->setSelection(LibrarySidebarSelection::group(uuid(501)));
    model->removeGroup(space.state.groups[0]);
    ASSERT_TRUE(model->removing());
    model->confirmRemoval();
    EXPECT_EQ(space.calls.last(), "removeGroup:Trips");
    EXPECT_FALSE(model->removing());

    // The group is gone (its assignments with it): the row becomes ungrouped.
    space.state.groups.removeFirst();
    space.state.assignments.clear();
    // The fake only logs the removal, so the test edits the state itself and then reports the
    // change. The selected row pointed to the lost group; had it stayed, the list would be
    // filtered by an id that no longer exists.
    model->contentChanged();
    EXPECT_EQ(model->selection(), LibrarySidebarSelection::ungrouped());
    // Without assignments all four items are ungrouped, Beach among them.
    EXPECT_EQ(names(model->visibleItems()).size(), 4);

    space.busy = true;
    space.calls.clear();
    // Index 0 is now "Empty", a group that would otherwise go without a question. While the space
    // is busy even this is dropped, and the two calls below report their refusal by returning
    // false.
    model->removeGroup(space.state.groups[0]);
    EXPECT_FALSE(model->moveToGroup({uuid(1)}, uuid(502)));
    EXPECT_FALSE(model->reorderGroups({uuid(502)}));
    EXPECT_TRUE(space.calls.isEmpty());
    space.busy = false;
    EXPECT_TRUE(model->moveToGroup({uuid(1)}, uuid(502)));
    EXPECT_EQ(space.calls, QStringList{"moveItems:1"});
}

// Fills each piece of passing state first and then locks, since a check for emptiness proves
// nothing about something that was never set. The sort is a preference and reveals nothing of the
// content, so it stays.
TEST_F(PrivateLibrary, LockForgetsEverythingTransientButTheSort)
{
    auto model = make();
    model->setSort(MediaLibrarySort::name);
    model->setSelection(LibrarySidebarSelection::group(uuid(501)));
    model->setSearch("Bea");
    // "Bea" still shows item 3, so this click really selects a card.
    model->click(uuid(3), false, false);
    model->setSecuritySheet(PrivateLibraryModel::SecuritySheet::password);
    model->createGroup();
    // Leaves a question about moving the item out pending, and the next line one about deleting
    // it. Both must go with the lock, or they would still be open after the next unlock.
    model->cardActions(space.items[0]).privacyAction();
    model->cardActions(space.items[0]).deleteItems();
    // The field changes before the handler is called, because the model reads the live state from
    // the space.
    space.unlocked = false;
    model->unlockedChanged(false);
    EXPECT_TRUE(model->videos().ids().isEmpty());
    EXPECT_TRUE(model->search().isEmpty());
    EXPECT_EQ(model->selection(), LibrarySidebarSelection::all());
    EXPECT_FALSE(model->securitySheet());
    EXPECT_FALSE(model->editing());
    EXPECT_TRUE(model->deleting().isEmpty());
    EXPECT_TRUE(model->moving().isEmpty());
    EXPECT_EQ(space.selectedGroup, std::nullopt);
    EXPECT_EQ(model->sort(), MediaLibrarySort::name);

    // Locked: play and the layout do nothing.
    model->play(uuid(3));
    model->setLayout("list");
    EXPECT_TRUE(space.calls.isEmpty());
    space.unlocked = true;
    // "columns" is not accepted as a layout and is dropped without a call; only "list" reaches the
    // space.
    model->setLayout("columns");
    model->setLayout("list");
    EXPECT_EQ(space.calls, QStringList{"setLayout:list"});
}

// The model is built over an empty library and the entries come later, so rows and their state
// have to be read from the space when asked for.
TEST(PrivateImporter, ListsSearchesAndSelectsOnlyMovableVideos)
{
    FakePrivateSpace space;
    space.unlocked = true;
    PrivateLibraryImporterModel model(space.access());
    EXPECT_EQ(model.emptyKey(), "private_library_import_empty");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    space.entries = {MediaLibraryItem(uuid(1), "Holiday", MediaLibraryItem::Source::file("Media/a.mp4"), now),
                     MediaLibraryItem(uuid(2), "Hóliday two", MediaLibraryItem::Source::file("Media/b.mp4"), now),
                     MediaLibraryItem(uuid(3), "Work", MediaLibraryItem::Source::file("Media/c.mp4"), now)};
    space.unmovable = {uuid(2)};
    EXPECT_FALSE(model.rowEnabled(uuid(2)));
    EXPECT_EQ(model.rowHelp(space.entries[1]), localized("private_item_busy"));
    EXPECT_EQ(model.rowHelp(space.entries[0]), "Holiday");

    // Chosen before the search, so it is a hidden row when selectAll() runs: "Work" does not match
    // "holi".
    model.setSelected(uuid(3), true);
    // Finds "Holiday" and "Hóliday two", as case and accent do not count. selectAll() then adds to
    // the choice and does not replace it.
    model.setSearch("holi");
    EXPECT_EQ(model.listed().size(), 2);
    model.selectAll();
    EXPECT_EQ(model.selected(), (QSet<QUuid>{uuid(1), uuid(3)})); // the busy one skipped, the hidden one kept
    model.setSearch("nothing");
    EXPECT_EQ(model.emptyKey(), "private_library_import_no_results");
    model.setSearch("");
    EXPECT_EQ(model.listed().size(), 3);

    // A video deleted from the library leaves the choice.
    space.entries.removeLast();
    model.entriesChanged();
    EXPECT_EQ(model.selected(), QSet<QUuid>{uuid(1)});

    int dismissed = 0;
    QObject::connect(&model, &PrivateLibraryImporterModel::dismissRequested, [&] { ++dismissed; });
    // This only puts the question; nothing is moved until confirmMove().
    model.requestMove();
    EXPECT_TRUE(model.confirmsMove());
    space.busy = true;
    // The space can become busy between the question and the answer, so the answer is checked
    // again. The question closes, nothing is moved and the choice is kept for another try.
    model.confirmMove(); // busy now: the sheet stays with its choice
    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(model.confirmsMove());
    EXPECT_EQ(model.selected(), QSet<QUuid>{uuid(1)});
    EXPECT_FALSE(model.moveEnabled());
    space.busy = false;
    // Idle again, the same choice goes through without a new tick, and this time the sheet closes.
    model.requestMove();
    model.confirmMove();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(space.moved, QList<QSet<QUuid>>{QSet<QUuid>{uuid(1)}});

    model.setSearch("x");
    model.setSelected(uuid(3), true);
    // A lock clears the choice and the search, since both tell something about the videos, and
    // closes the sheet for the second time.
    model.unlockedChanged(false);
    EXPECT_TRUE(model.selected().isEmpty());
    EXPECT_TRUE(model.search().isEmpty());
    EXPECT_EQ(dismissed, 2);
}

// The ids pass through two sets in the window state: movingPrivate while the question is open, and
// awaitingPrivateMove once it is confirmed but the space cannot take them yet. The test goes
// through a refusal, a delayed move and a wait that is given up.
TEST(PrivateOverlay, AConfirmedMoveWaitsForTheUnlockAndIsDroppedWhenThePageIsLeft)
{
    FakePrivateSpace space;
    space.exists = true;
    LibraryWindowState state;
    PrivateLibraryOverlayModel overlay(state, space.access());

    state.setMovingPrivate({uuid(1)});
    EXPECT_TRUE(overlay.showsConfirmation());
    overlay.dismiss();
    EXPECT_TRUE(state.movingPrivate().isEmpty());
    EXPECT_TRUE(state.awaitingPrivateMove().isEmpty());

    state.setMovingPrivate({uuid(1), uuid(2)});
    // Confirming while the space is locked moves nothing. It brings up the private page, where the
    // user can unlock, and carries the ids over to the waiting set.
    overlay.confirm();
    EXPECT_TRUE(state.privateSelected());
    EXPECT_TRUE(state.movingPrivate().isEmpty());
    EXPECT_EQ(state.awaitingPrivateMove().size(), 2);
    EXPECT_TRUE(space.moved.isEmpty());

    // Unlocked while another operation runs: it starts when that ends.
    space.unlocked = true;
    space.busy = true;
    // Unlocked is not enough: the space is still busy, so the ids go on waiting.
    overlay.spaceChanged();
    EXPECT_TRUE(space.moved.isEmpty());
    space.busy = false;
    overlay.spaceChanged();
    ASSERT_EQ(space.moved.size(), 1);
    EXPECT_EQ(space.moved[0], (QSet<QUuid>{uuid(1), uuid(2)}));
    // The waiting set is emptied with the start of the move, or the next change of the space would
    // move the same videos again.
    EXPECT_TRUE(state.awaitingPrivateMove().isEmpty());

    space.unlocked = false;
    state.setMovingPrivate({uuid(3)});
    overlay.confirm();
    state.setPrivateSelected(false);
    // Leaving the page gives up the wait. Otherwise an unlock made later for some other purpose
    // would move videos the user had turned away from.
    overlay.privateSelectedChanged();
    EXPECT_TRUE(state.awaitingPrivateMove().isEmpty());
    space.unlocked = true;
    overlay.spaceChanged();
    // Still the one move from before: the unlock found nothing waiting.
    EXPECT_EQ(space.moved.size(), 1);
}

// The request count tells loads from answers out of memory: 1 for the first load, 2 after covers
// were off and on again, 3 for the load cut short by the lock, and 4 for the last one.
TEST(PrivateCovers, LoadOnlyUnlockedWithCoversOnAndDropLateResults)
{
    FakePrivateSpace space;
    space.unlocked = true;
    PrivateLibraryCover covers(space.access());
    const VaultItem item = vaultItem(1, "One");

    covers.shown(item);
    EXPECT_EQ(space.coverRequests, 0); // covers off: placeholder, nothing asked

    space.showsCovers = true;
    covers.shown(item);
    ASSERT_TRUE(waitUntil([&] { return covers.image(item.id).has_value(); }));
    EXPECT_EQ(space.coverRequests, 1);
    covers.shown(item); // same request: no new load
    EXPECT_EQ(space.coverRequests, 1);

    space.showsCovers = false;
    EXPECT_FALSE(covers.image(item.id)); // never drawn, even before the state clears
    // This drops the stored image, so switching covers on again takes a second request. The
    // shown() in between asks for nothing, because covers are still off.
    covers.showsCoversChanged(false);
    covers.shown(item);
    space.showsCovers = true;
    covers.shown(item);
    ASSERT_TRUE(waitUntil([&] { return covers.image(item.id).has_value(); }));
    EXPECT_EQ(space.coverRequests, 2);

    // A lock while a load runs drops the result, even after unlocking again.
    covers.disappeared(item.id);
    EXPECT_FALSE(covers.image(item.id));
    space.coverDelayMs = 100;
    // From here the fake sends its frame even to a cancelled caller, so it is up to the covers
    // themselves to drop it.
    space.coverHonoursCancel = false;
    covers.shown(item);
    EXPECT_TRUE(covers.isLoading(item.id));
    // Noted before the lock, so the wait below ends exactly when the late frame has come and the
    // check after it is not made too early.
    const int answered = space.coverAnswers;
    space.generation = QUuid::createUuid();
    space.unlocked = false;
    covers.unlockedChanged(false);
    // Unlocked again before the frame arrives: a look at this flag alone would let the old frame
    // through.
    space.unlocked = true;
    ASSERT_TRUE(waitUntil([&] { return space.coverAnswers == answered + 1; })) << "the late frame arrives";
    EXPECT_FALSE(covers.image(item.id));
    space.coverHonoursCancel = true;

    // A card scrolled out and back loads again.
    covers.shown(item);
    ASSERT_TRUE(waitUntil([&] { return covers.image(item.id).has_value(); }));
    EXPECT_EQ(space.coverRequests, 4);
}

// The tokens are kept in the order of the requests: 0 and 1 are the first loads of both cards, 2
// is the second card with another file, 3 the first card shown again, and 4 the first card after
// the lock.
TEST(PrivateCovers, RequestsOfCardsThatLeaveTheScreenAreCancelled)
{
    FakePrivateSpace space;
    space.unlocked = true;
    space.showsCovers = true;
    space.coverDelayMs = 60000; // still loading when the card goes
    auto covers = std::make_unique<PrivateLibraryCover>(space.access());
    const VaultItem first = vaultItem(1, "One");
    VaultItem second = vaultItem(2, "Two");
    covers->shown(first);
    covers->shown(second);
    ASSERT_EQ(space.coverCallers.size(), 2);

    covers->disappeared(first.id); // scrolled away
    EXPECT_TRUE(space.coverCallers[0].isCancelled());
    EXPECT_FALSE(space.coverCallers[1].isCancelled());

    // The item keeps its id but points to another file, which makes it a different request, so
    // token 1 is cancelled and token 2 takes its place.
    second.fileID = uuid(77); // a new request replaces the running one
    covers->shown(second);
    ASSERT_EQ(space.coverCallers.size(), 3);
    EXPECT_TRUE(space.coverCallers[1].isCancelled());

    covers->shown(first);
    // One lock ends all running loads, here tokens 2 and 3, not just that of the card shown last.
    covers->unlockedChanged(false);
    EXPECT_TRUE(space.coverCallers[2].isCancelled());
    EXPECT_TRUE(space.coverCallers[3].isCancelled());

    space.unlocked = true;
    covers->shown(first);
    ASSERT_EQ(space.coverCallers.size(), 5);
    // Destroying the object cancels what still runs; the space outlives it and can be asked about
    // the token afterwards.
    covers.reset(); // the view goes
    EXPECT_TRUE(space.coverCallers[4].isCancelled());
    // Each cancelled request ends now, long before its 60 s frame would have come.
    EXPECT_TRUE(waitUntil([&] { return space.coverEnded == 5; }));
    // All five requests ended through their tokens, so not one frame was made.
    EXPECT_EQ(space.coverAnswers, 0);
}

// Replaces three callbacks of the fake with ones that look back into the model during the call,
// which is the only moment when a question left open would show.
TEST_F(PrivateLibrary, ConfirmationsAreSettledBeforeTheSpaceActs)
{
    // The space publishes (busy) from inside the call; a confirmation still pending then would be
    // asked a second time.
    PrivateSpaceAccess access = space.access();
    // Declared before the callbacks, which capture it by reference, and filled after them, because
    // the model takes the access when it is built. They run only once it is set.
    std::unique_ptr<PrivateLibraryModel> model;
    QStringList pendingWhenCalled;
    const auto pending = [&] {
        // Writes deletions/moves/removal, so "1/0/0" would mean that a deletion was still pending
        // while the space was already deleting.
        pendingWhenCalled << QStringLiteral("%1/%2/%3")
                                 .arg(model->deleting().size())
                                 .arg(model->moving().size())
                                 .arg(model->removing() ? 1 : 0);
    };
    access.deletePrivateItems = [&](const QSet<QUuid>&) { pending(); };
    access.moveOutOfPrivate = [&](const QSet<QUuid>&) { pending(); };
    access.removeGroup = [&](const LibraryGroup&) { pending(); };
    model = std::make_unique<PrivateLibraryModel>(access, *defaults);

    model->cardActions(space.items[0]).deleteItems();
    model->confirmDelete();
    model->cardActions(space.items[0]).privacyAction();
    model->confirmMoveOut();
    model->setSelection(LibrarySidebarSelection::group(uuid(501)));
    model->removeGroup(space.state.groups[0]);
    model->confirmRemoval();
    // Three entries also show that each confirmation called the space exactly once.
    EXPECT_EQ(pendingWhenCalled, (QStringList{"0/0/0", "0/0/0", "0/0/0"}));
}
