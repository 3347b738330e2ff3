// The private views as widgets over a scripted space: what each screen shows, the alerts and
// sheets they raise, and screenshots in bin/artifacts/private.
#include "FakePrivateSpace.h"

#include "app/kit/IconButton.h"
#include "app/kit/Theme.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/library/DownloadVideoCard.h"
#include "app/library/LibrarySidebar.h"
#include "app/privateviews/PrivateLibraryGrid.h"
#include "app/privateviews/PrivateLibraryImporter.h"
#include "app/privateviews/PrivateLibraryView.h"
#include "app/privateviews/PrivateSheets.h"
#include "app/privateviews/PrivateUnlockView.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

using namespace quorvel;
using namespace quorvel::test;

namespace {

QString artifacts()
{
    const QString folder = QDir::current().filePath("artifacts/private");
    QDir().mkpath(folder);
    return folder;
}

void shoot(QWidget& widget, const QString& name)
{
    QApplication::processEvents();
    ASSERT_TRUE(widget.grab().save(QDir(artifacts()).filePath(name)));
}

class PrivateViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Theme::apply(*qApp); }
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(folder.filePath("defaults.ini"));
    }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    FakePrivateSpace space;
    ScriptedDesktopServices desktop;
};

} // namespace

TEST_F(PrivateViews, UnlockScreenFollowsTheSpaceThroughSetUpCodeAndLock)
{
    int left = 0;
    PrivateUnlockView view(space.access(), [&] { ++left; });
    view.resize(900, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.titleLabel()->text(), localized("private_title"));
    EXPECT_TRUE(view.confirmationField()->isVisible());
    EXPECT_FALSE(view.mainButton()->isEnabled());
    EXPECT_FALSE(view.modeLink()->isVisible());
    EXPECT_EQ(view.focusWidget(), view.passwordField());
    shoot(view, "unlock-setup.png");

    QTest::keyClicks(view.passwordField(), "secret1");
    QTest::keyClicks(view.confirmationField(), "secret1");
    EXPECT_TRUE(view.mainButton()->isEnabled());
    QTest::keyClick(view.confirmationField(), Qt::Key_Return);
    EXPECT_EQ(space.calls, QStringList{"create:secret1"});
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
    EXPECT_TRUE(view.confirmationField()->text().isEmpty());

    // The space publishes the code: the wider section replaces the form.
    space.exists = true;
    space.recoveryCode = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";
    view.recoveryCodeChanged();
    view.refresh();
    EXPECT_EQ(view.column()->width(), 380 + 64);
    EXPECT_TRUE(view.copyButton()->isVisible());
    EXPECT_FALSE(view.continueButton()->isEnabled());
    view.copyButton()->click();
    EXPECT_EQ(desktop.copiedSecrets, QStringList{*space.recoveryCode}) << "copied as a secret";
    EXPECT_TRUE(desktop.copiedTexts.isEmpty());
    EXPECT_EQ(view.copyButton()->text(), localized("private_recovery_copied"));
    view.savedToggle()->click();
    EXPECT_TRUE(view.continueButton()->isEnabled());
    shoot(view, "unlock-recovery-code.png");
    view.cancelButton()->click();
    EXPECT_EQ(space.calls.last(), "lock");

    // The lock took the code away: the clipboard lets it go too.
    const int clears = desktop.secretClears;
    space.recoveryCode.reset();
    space.biometrics = true;
    space.waitingForImport = true;
    view.recoveryCodeChanged();
    EXPECT_EQ(desktop.secretClears, clears + 1);
    view.refresh();
    EXPECT_FALSE(view.confirmationField()->isVisible());
    EXPECT_TRUE(view.fingerprintButton()->isVisible());
    EXPECT_TRUE(view.modeLink()->isVisible());
    shoot(view, "unlock-locked.png");
    view.modeLink()->click();
    EXPECT_TRUE(view.recoveryField()->isVisible());
    EXPECT_EQ(view.focusWidget(), view.recoveryField());
    EXPECT_FALSE(view.fingerprintButton()->isVisible());
    shoot(view, "unlock-recovering.png");
    // Back to the password: the focus returns to its field and the shorter form closes up.
    view.modeLink()->setFocus();
    view.modeLink()->click();
    EXPECT_FALSE(view.recoveryField()->isVisible());
    EXPECT_EQ(view.focusWidget(), view.passwordField());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.column()->height() == view.column()->sizeHint().height(); }));
    view.modeLink()->click();

    // Shown again (the space locked after a reset, say), it starts over in the locked mode.
    view.hide();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.model().recovering());
    EXPECT_FALSE(view.recoveryField()->isVisible());
    EXPECT_EQ(view.model().titleKey(), "private_title");

    view.backButton()->click();
    EXPECT_EQ(left, 1);
}

TEST_F(PrivateViews, PasswordAndSettingsSheets)
{
    space.unlocked = true;
    PrivatePasswordView password(space.access());
    password.show();
    QTest::keyClicks(password.currentPasswordField(), "secret");
    QTest::keyClicks(password.passwordField(), "abcdef");
    QTest::keyClicks(password.confirmationField(), "abcde");
    EXPECT_FALSE(password.saveButton()->isEnabled());
    QTest::keyClicks(password.confirmationField(), "f");
    EXPECT_TRUE(password.saveButton()->isEnabled());
    shoot(password, "password-sheet.png");
    password.saveButton()->click();
    EXPECT_EQ(space.calls, QStringList{"changePassword:abcdef/none/secret"});
    EXPECT_FALSE(password.isVisible());
    EXPECT_TRUE(password.passwordField()->text().isEmpty());

    space.autoLock = 300;
    PrivateSettingsView settings(space.access());
    settings.show();
    EXPECT_EQ(settings.autoLockPicker()->count(), 4);
    EXPECT_EQ(settings.autoLockPicker()->currentData().toInt(), 300);
    EXPECT_FALSE(settings.biometricRow()->isVisible());
    settings.coversToggle()->click();
    EXPECT_TRUE(space.showsCovers);
    space.biometrics = true;
    settings.refresh();
    EXPECT_TRUE(settings.biometricRow()->isVisible());
    shoot(settings, "settings-sheet.png");
    settings.unlockedChanged(false);
    EXPECT_FALSE(settings.isVisible());
}

TEST_F(PrivateViews, LibraryShowsCardsEmptyStateAndConfirmations)
{
    space.exists = true;
    space.unlocked = true;
    space.state.groups = {LibraryGroup(uuid(501), "Trips", LibraryGroup::Icon::airplane)};
    int left = 0;
    PrivateLibraryView view(space.access(), [&] { ++left; }, *defaults);
    view.resize(1280, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.browser()->isVisible());
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_TRUE(view.importMenuButton()->isVisible());
    shoot(view, "library-empty.png");

    for (int n = 1; n <= 7; ++n) {
        space.items << vaultItem(n, QStringLiteral("Private clip %1").arg(n), 30.0 * n, 1'000'000 * n);
    }
    space.state.assignments.insert(uuid(2), uuid(501));
    space.hasPendingRecovery = true;
    view.spaceChanged();
    EXPECT_TRUE(view.grid()->isVisible());
    EXPECT_EQ(view.grid()->shownItems().size(), 7);
    EXPECT_TRUE(view.recoveryRow()->isVisible());
    shoot(view, "library-grid.png");

    // A click and a delete from the card's menu ask first, for the selection.
    const QRect first = view.grid()->cardFrame(0).toRect();
    QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(view.model().videos().ids().size(), 1);
    desktop.alertAnswers.push_back(0);
    view.model().cardActions(view.grid()->shownItems()[0]).deleteItems();
    ASSERT_FALSE(desktop.alerts.isEmpty());
    EXPECT_EQ(desktop.alerts.last().title, localized("download_delete_title"));
    EXPECT_EQ(space.calls.last(), "delete:1");

    // The card's own buttons answer a click: the mark adds the card to the selection, the play
    // button plays it and the more button opens the card's menu.
    const QList<VaultItem> shown = view.grid()->shownItems();
    const DownloadVideoCard::Geometry second = DownloadVideoCard::layout(view.grid()->cardFrame(1), false);
    QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, second.mark.center().toPoint());
    EXPECT_TRUE(view.model().videos().ids().contains(shown[1].id));
    QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, second.play.center().toPoint());
    EXPECT_EQ(space.calls.last(), "play:" + shown[1].id.toString(QUuid::WithoutBraces));
    QStringList entries;
    QTimer::singleShot(0, [&entries] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    entries << action->text();
                }
            }
            menu->close();
        }
    });
    QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, second.more.center().toPoint());
    EXPECT_FALSE(entries.isEmpty());

    // The error the space publishes shows once and is cleared by its button.
    space.error = "Something failed";
    view.spaceChanged();
    EXPECT_EQ(desktop.alerts.last().message, "Something failed");
    EXPECT_EQ(desktop.alerts.last().style, AlertOptions::Style::Warning);
    EXPECT_FALSE(space.error);
    // A notice reports a success: it must not look like a warning.
    space.notice = localized("private_password_changed");
    view.spaceChanged();
    EXPECT_EQ(desktop.alerts.last().title, localized("private_title"));
    EXPECT_EQ(desktop.alerts.last().message, localized("private_password_changed"));
    EXPECT_EQ(desktop.alerts.last().style, AlertOptions::Style::Informational);
    EXPECT_FALSE(space.notice);

    // The list layout comes from the vault.
    space.state.layout = VaultLibraryState::Layout::list;
    space.busy = true;
    view.spaceChanged();
    EXPECT_TRUE(view.busyRow()->isVisible());
    shoot(view, "library-list-busy.png");

    // Locking forgets the selection and shows the unlock screen.
    space.busy = false;
    space.unlocked = false;
    view.spaceChanged();
    EXPECT_TRUE(view.model().videos().ids().isEmpty());
    EXPECT_TRUE(view.unlockView()->isVisible());
}

TEST_F(PrivateViews, ImporterListsTheLibraryAndMovesTheConfirmedChoice)
{
    space.exists = true;
    space.unlocked = true;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 1; n <= 5; ++n) {
        MediaLibraryItem item(uuid(n), QStringLiteral("Library clip %1").arg(n),
                              MediaLibraryItem::Source::file(QStringLiteral("Media/%1.mp4").arg(n)), now);
        item.size = 2'500'000 * n;
        space.entries << item;
    }
    space.unmovable = {uuid(4)};
    PrivateLibraryImporter importer(space.access());
    importer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&importer));
    QAbstractItemModel* rows = importer.list()->model();
    ASSERT_EQ(rows->rowCount(), 5);
    EXPECT_FALSE(importer.moveButton()->isEnabled());
    importer.selectAllButton()->click();
    EXPECT_EQ(importer.model().selected().size(), 4);
    EXPECT_TRUE(importer.deselectAllButton()->isVisible());
    shoot(importer, "importer.png");

    // The row that may not move says why, and a click on it changes nothing.
    const auto rowCentre = [&](int row) { return importer.list()->visualRect(rows->index(row, 0)).center(); };
    EXPECT_EQ(rows->index(3, 0).data(Qt::ToolTipRole).toString(), localized("private_item_busy"));
    EXPECT_EQ(rows->index(2, 0).data(Qt::ToolTipRole).toString(), "Library clip 3");
    QTest::mouseClick(importer.list()->viewport(), Qt::LeftButton, {}, rowCentre(3));
    EXPECT_FALSE(importer.model().isSelected(uuid(4)));

    // A click on a row, or the space bar on it, ticks it on and off.
    QTest::mouseClick(importer.list()->viewport(), Qt::LeftButton, {}, rowCentre(0));
    EXPECT_EQ(importer.model().selected().size(), 3);
    EXPECT_EQ(rows->index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    importer.list()->setCurrentIndex(rows->index(0, 0));
    QTest::keyClick(importer.list(), Qt::Key_Space);
    EXPECT_TRUE(importer.model().isSelected(uuid(1)));
    QTest::keyClick(importer.list(), Qt::Key_Space);
    EXPECT_FALSE(importer.model().isSelected(uuid(1)));

    desktop.alertAnswers.push_back(0);
    importer.moveButton()->click();
    ASSERT_EQ(space.moved.size(), 1);
    EXPECT_EQ(space.moved[0], (QSet<QUuid>{uuid(2), uuid(3), uuid(5)}));
    EXPECT_FALSE(importer.isVisible());
}

TEST_F(PrivateViews, ImporterCountsTheChoiceInTheSingularForOne)
{
    space.exists = true;
    space.unlocked = true;
    for (int n = 1; n <= 2; ++n) {
        space.entries << MediaLibraryItem(uuid(n), QStringLiteral("Library clip %1").arg(n),
                                          MediaLibraryItem::Source::file(QStringLiteral("Media/%1.mp4").arg(n)),
                                          QDateTime::currentDateTimeUtc());
    }
    PrivateLibraryImporter importer(space.access());
    importer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&importer));
    auto* count = importer.findChild<QLabel*>(QStringLiteral("library_selected_count"));
    ASSERT_NE(count, nullptr);
    const struct {
        QSet<QUuid> selected;
        QString shown;
    } cases[] = {
        {{}, "0 videos selected"},
        {{uuid(2)}, "1 video selected"},
        {{uuid(1), uuid(2)}, "2 videos selected"},
    };
    for (const auto& c : cases) {
        for (int n = 1; n <= 2; ++n) {
            importer.model().setSelected(uuid(n), c.selected.contains(uuid(n)));
        }
        EXPECT_EQ(count->text().toStdString(), c.shown.toStdString());
        if (c.selected.size() == 1) {
            shoot(importer, "importer-one-selected.png");
        }
    }
}

TEST_F(PrivateViews, ImporterAsksOnlyAboutTheRowsOnScreen)
{
    // Whether a video may move costs a look at the library and its file: a long library must
    // not be asked about as a whole at every tick.
    space.exists = true;
    space.unlocked = true;
    for (int n = 1; n <= 3000; ++n) {
        space.entries << MediaLibraryItem(uuid(n), QStringLiteral("Library clip %1").arg(n),
                                          MediaLibraryItem::Source::file(QStringLiteral("Media/%1.mp4").arg(n)),
                                          QDateTime::currentDateTimeUtc());
    }
    PrivateLibraryImporter importer(space.access());
    importer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&importer));
    const int onScreen = importer.list()->viewport()->height()
        / importer.list()->visualRect(importer.list()->model()->index(0, 0)).height() + 1;
    EXPECT_LT(space.canMoveAsked, 10 * onScreen) << "to open";

    for (int tick = 0; tick < 3; ++tick) {
        space.canMoveAsked = 0;
        importer.model().setSelected(uuid(1), tick % 2 == 0);
        importer.list()->viewport()->repaint();
        EXPECT_GT(space.canMoveAsked, 0);
        EXPECT_LT(space.canMoveAsked, 10 * onScreen) << "a tick";
    }
    // Rows further down are asked once they come on screen.
    importer.list()->scrollToBottom();
    space.canMoveAsked = 0;
    importer.list()->viewport()->repaint();
    EXPECT_GT(space.canMoveAsked, 0);
    EXPECT_EQ(importer.list()->model()->index(2999, 0).data(Qt::ToolTipRole).toString(), "Library clip 3000");
}

TEST_F(PrivateViews, ALockClosesTheConfirmationsSoTheUnlockScreenIsFree)
{
    // The real alerts: window-modal message boxes over the view.
    DesktopServices::setCurrent(nullptr);
    space.exists = true;
    space.unlocked = true;
    space.items << vaultItem(1, QStringLiteral("Private clip"));
    PrivateLibraryView view(space.access(), [] {}, *defaults);
    view.resize(1280, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto openBoxes = [&view] {
        QList<QMessageBox*> open;
        for (QMessageBox* box : view.findChildren<QMessageBox*>()) {
            if (box->isVisible())
                open << box;
        }
        return open;
    };

    view.model().cardActions(view.grid()->shownItems()[0]).deleteItems();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openBoxes().size() == 1; }));
    EXPECT_EQ(openBoxes()[0]->text(), localized("download_delete_title"));
    EXPECT_EQ(QApplication::activeModalWidget(), openBoxes()[0]);

    // An auto-lock: the space clears its contents and the page shows the unlock screen.
    space.unlocked = false;
    space.items.clear();
    view.spaceChanged();
    EXPECT_TRUE(openBoxes().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(view.unlockView()->isVisible());
    EXPECT_FALSE(space.calls.contains("delete:1")) << "closed as cancelled";

    // Unlocked again, the confirmation is asked afresh, not left over.
    space.unlocked = true;
    space.items << vaultItem(1, QStringLiteral("Private clip"));
    view.spaceChanged();
    EXPECT_TRUE(view.model().deleting().isEmpty());
    EXPECT_TRUE(openBoxes().isEmpty());
    DesktopServices::setCurrent(&desktop);
}

namespace {

// X11's PRIMARY selection as another program reads it: its text, or nothing when no program
// holds it. The event loop runs meanwhile, so this process can answer.
std::optional<QByteArray> primarySelection(const QString& target = QStringLiteral("UTF8_STRING"))
{
    QProcess xclip;
    xclip.start(QStandardPaths::findExecutable(QStringLiteral("xclip")),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-t"), target});
    EXPECT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}

} // namespace

// The recovery code selected with the mouse lands in the X selection (PRIMARY): there it is
// marked as a secret and taken off again at a lock, at a new code and after its lifetime, as
// the copy button's copy is.
TEST(PrivateRecoveryCode, TheCodeSelectedWithTheMouseLeavesTheXSelectionAsTheClipboard)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) << "xclip reads the selection";
    FakePrivateSpace space;
    space.exists = true;
    space.recoveryCode = QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=");
    PrivateUnlockView view(space.access(), [] {});
    view.resize(900, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.recoveryCodeChanged();
    view.refresh();
    QWidget* code = view.codeView()->viewport();
    ASSERT_TRUE(code->isVisible());
    // As a person drags across the code.
    const auto select = [&] {
        // From no selection: a press inside one would drag it.
        QTextCursor cursor = view.codeView()->textCursor();
        cursor.clearSelection();
        view.codeView()->setTextCursor(cursor);
        QTest::mousePress(code, Qt::LeftButton, {}, QPoint(1, 4));
        QTest::mouseMove(code, QPoint(code->width() / 2, code->height() / 2));
        QTest::mouseMove(code, QPoint(code->width() - 1, code->height() - 2));
        QTest::mouseRelease(code, Qt::LeftButton, {}, QPoint(code->width() - 1, code->height() - 2));
    };
    const auto selectedCode = [&] {
        const std::optional<QByteArray> text = primarySelection();
        return text && !text->isEmpty() && space.recoveryCode->contains(QString::fromUtf8(*text));
    };

    select();
    ASSERT_TRUE(waitUntil(selectedCode)) << "the selection holds the code";
    ASSERT_TRUE(waitUntil([] {
        const auto targets = primarySelection(QStringLiteral("TARGETS"));
        return targets && targets->contains("x-kde-passwordManagerHint");
    })) << "marked as a secret for clipboard managers";
    EXPECT_EQ(primarySelection(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    // A lock takes the code away. Given up here at once, so a selection left in place fails
    // without waiting for the other program.
    space.recoveryCode.reset();
    view.recoveryCodeChanged();
    view.refresh();
    ASSERT_FALSE(QApplication::clipboard()->ownsSelection()) << "the selection is still the code's after the lock";
    EXPECT_TRUE(waitUntil([] { return !primarySelection(); })) << "the selection is cleared at the lock";

    // A new code replaces it.
    space.recoveryCode = QStringLiteral("TkVXQ09ERU5FV0NPREVORVdDT0RFTkVXQ09ERQ==");
    view.recoveryCodeChanged();
    view.refresh();
    select();
    ASSERT_TRUE(waitUntil(selectedCode)) << "the selection holds the new code";
    space.recoveryCode = QStringLiteral("QU5PVEhFUkNPREVBTk9USEVSQ09ERUFOT1RIRVI=");
    view.recoveryCodeChanged();
    view.refresh();
    ASSERT_FALSE(QApplication::clipboard()->ownsSelection()) << "the selection is still the old code's after a new code";
    EXPECT_TRUE(waitUntil([] { return !primarySelection(); })) << "the selection is cleared at a new code";

    // Left alone, it goes after its lifetime: read by the other program while the lifetime is
    // still the long one (however slow that is), then cut short from there.
    const int lifetime = DesktopServices::secretLifetimeMs();
    select();
    ASSERT_TRUE(waitUntil(selectedCode)) << "the selection holds the code";
    DesktopServices::setSecretLifetimeForTesting(50);
    const bool given = waitUntil([] { return !QApplication::clipboard()->ownsSelection(); });
    DesktopServices::setSecretLifetimeForTesting(lifetime);
    ASSERT_TRUE(given) << "the selection is still the code's after its lifetime";
    EXPECT_TRUE(waitUntil([] { return !primarySelection(); })) << "the selection is cleared after its lifetime";

    // Text selected elsewhere afterwards is the user's, and a lock leaves it.
    select();
    ASSERT_TRUE(waitUntil(selectedCode)) << "the selection holds the code";
    QApplication::clipboard()->setText(QStringLiteral("a note"), QClipboard::Selection);
    space.recoveryCode.reset();
    view.recoveryCodeChanged();
    view.refresh();
    EXPECT_EQ(primarySelection(), QByteArray("a note"));
}
