/*
 * Shows either the unlock screen or the browser with its sidebar, header, status rows and cards,
 * and opens the alerts and dialogs that go with them. Changes arrive through spaceChanged or a
 * control, reach the model and come back as its changed signal, on which the view refreshes the
 * browser, then the sheets, then the alerts. These passes repeat, so a pointer, request id or flag
 * keeps an open dialog or alert from being opened twice. Closing one writes back to the model or
 * the space, which ends the request.
 */
#include "app/privateviews/PrivateLibraryView.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/IconButton.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/LibraryGroupEditor.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryViewControls.h"
#include "app/privateviews/PrivateLibraryGrid.h"
#include "app/privateviews/PrivateLibraryImporter.h"
#include "app/privateviews/PrivateSheets.h"
#include "app/privateviews/PrivateUnlockView.h"
#include "app/privateviews/PrivateViewParts.h"
#include "platform/Strings.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QLabel* secondaryLabel(const QString& text, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(style));
    setForeground(label, ThemeColor::Secondary);
    return label;
}

} // namespace

// The model keeps a reference to defaults, which therefore must outlive the view.
PrivateLibraryView::PrivateLibraryView(PrivateSpaceAccess space, std::function<void()> leave, UserDefaults& defaults,
                                       QWidget* parent)
    : QWidget(parent), m_space(space), m_leave(std::move(leave)), m_model(space, defaults), m_covers(space)
{
    setObjectName(QStringLiteral("privateLibrary"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    // Takes m_leave, because the leave parameter was already moved from in the initialiser list.
    m_unlock = new PrivateUnlockView(space, m_leave, m_stack);
    m_stack->addWidget(m_unlock);
    buildBrowser();
    m_stack->addWidget(m_browser);

    // The browser comes first, so that cards and controls already show the new state when a dialog
    // opens over them.
    connect(&m_model, &PrivateLibraryModel::changed, this, [this] {
        refreshBrowser();
        presentSheets();
        presentAlerts();
    });
    // Both flags start from the present state, so the first spaceChanged sees no switch and skips
    // the lock steps, yet still picks the page and fills it.
    m_wasUnlocked = m_space.isUnlocked();
    m_coversWereOn = m_space.showsCovers && m_space.showsCovers();
    spaceChanged();
}

PrivateLibraryView::~PrivateLibraryView() = default;

PrivateLibraryImporter* PrivateLibraryView::importer() const { return m_importer; }
PrivateSettingsView* PrivateLibraryView::settingsSheet() const { return m_settings; }
PrivatePasswordView* PrivateLibraryView::passwordSheet() const { return m_password; }

// Runs once, from the constructor, and puts nothing of the vault into the widgets; the sidebar
// starts with empty inputs. Whatever depends on the state is set later by refreshBrowser, which
// needs all these members to exist.
void PrivateLibraryView::buildBrowser()
{
    m_browser = new QWidget(m_stack);
    m_browser->setObjectName(QStringLiteral("browser"));
    auto* outer = new QHBoxLayout(m_browser);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_sidebar = new LibrarySidebar(LibrarySidebar::Inputs{}, m_browser);
    outer->addWidget(m_sidebar);
    outer->addWidget(makeDivider(Qt::Vertical, m_browser));

    auto* content = new QWidget(m_browser);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addWidget(content, 1);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(6);
    auto* title = makeSymbolLabel(QStringLiteral("lock.fill"), localized(QStringLiteral("private_title")),
                                  TextStyle::Headline, Theme::color(ThemeColor::Primary), content);
    title->setObjectName(QStringLiteral("private_title"));
    header->addWidget(title);
    header->addSpacing(8);
    header->addStretch(1);
    using Controls = LibraryViewControls;
    // Each binding pairs a getter with a setter of the model, so search, layout and sort are read
    // and changed in one place. A new control needs both halves, or it would show a value it can't
    // change.
    m_controls = new LibraryViewControls(
        Controls::Binding<QString>{[this] { return m_model.search(); }, [this](QString text) { m_model.setSearch(text); }},
        Controls::Binding<bool>{[this] { return m_model.searchFocused(); },
                                [this](bool focused) { m_model.setSearchFocused(focused); }},
        Controls::Binding<QString>{[this] { return m_model.layout(); }, [this](QString layout) { m_model.setLayout(layout); }},
        Controls::Binding<MediaLibrarySort>{[this] { return m_model.sort(); },
                                            [this](MediaLibrarySort sort) { m_model.setSort(sort); }},
        Controls::Binding<bool>{[this] { return m_model.sortAscending(); },
                                [this](bool ascending) { m_model.setSortAscending(ascending); }},
        false, content);
    header->addWidget(m_controls);
    m_security = new IconButton(QStringLiteral("gearshape"), content);
    m_security->setObjectName(QStringLiteral("private_security"));
    m_security->setToolTip(localized(QStringLiteral("private_security")));
    auto* securityMenu = new QMenu(m_security);
    securityMenu->addAction(localized(QStringLiteral("private_security")), this,
                            [this] { m_model.setSecuritySheet(PrivateLibraryModel::SecuritySheet::settings); });
    securityMenu->addAction(localized(QStringLiteral("private_change_password")), this,
                            [this] { m_model.setSecuritySheet(PrivateLibraryModel::SecuritySheet::password); });
    connect(m_security, &QAbstractButton::clicked, this, [this, securityMenu] {
        // The menu opens at the button's lower left corner: for a button 28 pixels high that is
        // the local point (0, 28), mapped to the screen. popup returns at once instead of waiting
        // for a choice.
        securityMenu->popup(m_security->mapToGlobal(QPoint(0, m_security->height())));
    });
    header->addWidget(m_security);
    column->addLayout(header);

    // Command-A selects the cards unless the search field has the focus.
    // Wherever the window's focus is, as long as the browser is shown.
    m_selectAll = new QShortcut(QKeySequence::SelectAll, m_browser);
    m_selectAll->setContext(Qt::WindowShortcut);
    connect(m_selectAll, &QShortcut::activated, this, [this] { m_model.selectAll(); });
    // textEdited fires for typing but not for setText, so text written into the field by code
    // doesn't come back through here.
    connect(m_controls->searchField(), &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setSearch(text); });

    // Interrupted moves.
    m_recoveryRow = new QWidget(content);
    m_recoveryRow->setObjectName(QStringLiteral("private_recovery_pending"));
    auto* recovery = new QHBoxLayout(m_recoveryRow);
    recovery->setContentsMargins(14, 0, 14, 8);
    recovery->addWidget(secondaryLabel(localized(QStringLiteral("private_recovery_pending")), TextStyle::Caption, m_recoveryRow));
    recovery->addStretch(1);
    m_retry = new QPushButton(localized(QStringLiteral("download_retry")), m_recoveryRow);
    m_retry->setObjectName(QStringLiteral("download_retry"));
    connect(m_retry, &QPushButton::clicked, this, [this] { m_model.retryRecovery(); });
    recovery->addWidget(m_retry);
    column->addWidget(m_recoveryRow);

    // The running operation.
    m_busyRow = new QWidget(content);
    m_busyRow->setObjectName(QStringLiteral("private_working"));
    auto* busy = new QHBoxLayout(m_busyRow);
    busy->setContentsMargins(14, 0, 14, 8);
    busy->addWidget(new PrivateSpinner(m_busyRow));
    auto* working = new QLabel(localized(QStringLiteral("private_working")), m_busyRow);
    working->setFont(Theme::font(TextStyle::Caption));
    busy->addWidget(working);
    busy->addStretch(1);
    auto* cancel = new QPushButton(localized(QStringLiteral("download_cancel")), m_busyRow);
    cancel->setObjectName(QStringLiteral("download_cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancelOperation(); });
    busy->addWidget(cancel);
    column->addWidget(m_busyRow);

    // Cards or the empty state.
    m_content = new QStackedWidget(content);
    m_grid = new PrivateLibraryGrid(m_model, m_covers, m_content);
    m_content->addWidget(m_grid);
    m_empty = new QWidget(m_content);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(24, 0, 24, 0);
    empty->setSpacing(14);
    // With stretches of 2 above and 3 below, the group sits a little over the middle: of 500 spare
    // pixels, 200 go above it and 300 below.
    empty->addStretch(2);
    m_emptySymbol = new QLabel(m_empty);
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    empty->addWidget(m_emptySymbol);
    m_emptyText = secondaryLabel(QString(), TextStyle::Body, m_empty);
    m_emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(m_emptyText);
    m_import = new QPushButton(localized(QStringLiteral("private_import")), m_empty);
    m_import->setObjectName(QStringLiteral("private_import"));
    auto* importMenu = new QMenu(m_import);
    importMenu->addAction(localized(QStringLiteral("private_import_library")), this, [this] { m_model.importFromLibrary(); });
    importMenu->addAction(localized(QStringLiteral("private_import_files")), this, [this] { m_model.importFiles(); });
    m_import->setMenu(importMenu);
    empty->addWidget(m_import, 0, Qt::AlignHCenter);
    empty->addStretch(3);
    m_content->addWidget(m_empty);
    column->addWidget(m_content, 1);
}

// Compares with the remembered lock and cover states, so repeated calls run the switching steps
// once per switch, while the page and open dialogs are refreshed every time. While unlocked the
// alerts are reached through changed; while locked they are called directly.
void PrivateLibraryView::spaceChanged()
{
    const bool unlocked = m_space.isUnlocked();
    if (unlocked != m_wasUnlocked) {
        // Stored before anything is told of the change: should a step below lead back here, that
        // call finds no difference and doesn't repeat the lock steps.
        m_wasUnlocked = unlocked;
        if (!unlocked) {
            // Confirmations and alerts about the vault's contents go with them; left open, a
            // window-modal one would also stand over the unlock screen's password field.
            DesktopServices::current().dismiss(this);
            m_covers.unlockedChanged(false);
            m_model.unlockedChanged(false);
            if (m_importer) {
                m_importer->unlockedChanged(false);
            }
            if (m_settings) {
                m_settings->unlockedChanged(false);
            }
            if (m_password) {
                m_password->unlockedChanged(false);
            }
            // The model has already dropped its request, so the editor's finished handler finds no
            // match and leaves the model alone.
            if (m_editor) {
                m_editor->close();
            }
        }
    }
    // Covers count as off when the space has no such callback, and m_covers hears only of real
    // switches.
    const bool coversOn = m_space.showsCovers && m_space.showsCovers();
    if (coversOn != m_coversWereOn) {
        m_coversWereOn = coversOn;
        m_covers.showsCoversChanged(coversOn);
    }
    m_stack->setCurrentWidget(unlocked ? m_browser : static_cast<QWidget*>(m_unlock));
    m_unlock->refresh();
    if (m_settings) {
        m_settings->refresh();
    }
    if (m_password) {
        m_password->refresh();
    }
    if (m_importer) {
        m_importer->refresh();
    }
    if (unlocked) {
        m_model.contentChanged(); // refreshes the browser through `changed`
    } else {
        // An error or notice can appear over the unlock screen too; presentAlerts stops by itself
        // before the vault's confirmations.
        presentAlerts();
    }
}

void PrivateLibraryView::recoveryCodeChanged()
{
    m_unlock->recoveryCodeChanged();
}

void PrivateLibraryView::libraryEntriesChanged()
{
    if (m_importer) {
        m_importer->entriesChanged();
    }
}

// Hands over a whole new set of inputs each time. groups and available are values of this moment
// and hold until the next refresh, while selection and the actions ask the model when called.
void PrivateLibraryView::refreshSidebar()
{
    LibrarySidebar::Inputs inputs;
    const VaultLibraryState state = m_space.libraryState ? m_space.libraryState() : VaultLibraryState();
    inputs.groups = state.groups;
    inputs.available = m_model.sidebarAvailable();
    inputs.selection = [this] { return m_model.selection(); };
    inputs.setSelection = [this](const std::optional<LibrarySidebarSelection>& selection) { m_model.setSelection(selection); };
    inputs.create = [this] { m_model.createGroup(); };
    inputs.rename = [this](const LibraryGroup& group) { m_model.renameGroup(group); };
    inputs.remove = [this](const LibraryGroup& group) { m_model.removeGroup(group); };
    inputs.move = [this](const QSet<QUuid>& ids, const std::optional<QUuid>& group) { return m_model.moveToGroup(ids, group); };
    inputs.reorder = [this](const QList<QUuid>& ids) { return m_model.reorderGroups(ids); };
    // These rows would lead nowhere: visibleItems keeps no item for either kind.
    inputs.showsHistory = false;
    inputs.showsDownloads = false;
    inputs.leavePrivate = m_leave;
    inputs.lockPrivate = [this] { m_model.lock(); };
    m_sidebar->setInputs(std::move(inputs));
}

// The model also emits changed while it is being locked, and this early return keeps that from
// reading the vault's state into the browser.
void PrivateLibraryView::refreshBrowser()
{
    if (!m_space.isUnlocked()) {
        return;
    }
    const bool busy = m_space.isBusy();
    refreshSidebar();
    m_controls->refresh();
    m_controls->gridButton()->setEnabled(!busy);
    m_controls->listButton()->setEnabled(!busy);
    // Worked out anew on each refresh, as it depends on the busy state, the search focus and the
    // visible items.
    m_selectAll->setEnabled(m_model.selectAllEnabled());
    m_recoveryRow->setVisible(m_space.hasPendingRecovery && m_space.hasPendingRecovery());
    m_retry->setEnabled(!busy);
    m_busyRow->setVisible(busy);
    // Has to run before shownItems is read, since the choice between cards and empty state rests
    // on the grid's new list.
    m_grid->reload();
    const bool empty = m_grid->shownItems().isEmpty();
    m_content->setCurrentWidget(empty ? m_empty : static_cast<QWidget*>(m_grid));
    const auto state = m_model.emptyState();
    // The symbol follows the font's size: a 26-pixel font gives a 32-pixel symbol. The theme font
    // has to be sized in pixels for this, because pixelSize() returns -1 for a font sized in
    // points.
    m_emptySymbol->setPixmap(Symbols::pixmap(state.symbol, Theme::font(TextStyle::LargeTitle).pixelSize() + 6,
                                             Theme::color(ThemeColor::Secondary)));
    // A pixmap doesn't carry its symbol's name, so the name is kept on the label, where it can be
    // read back.
    m_emptySymbol->setProperty("symbolName", state.symbol);
    m_emptyText->setText(localized(state.textKey));
    // Hidden during a search, when an empty page means that nothing matched and importing would be
    // no answer.
    m_import->setVisible(state.showsImportMenu);
    m_import->setEnabled(!busy);
}

// done gets the index the alert reports and is dropped if the view is gone by then. The callers'
// closures capture this as a plain pointer and rely on that check.
void PrivateLibraryView::alert(const QString& title, const QString& message, const QStringList& buttons,
                               std::function<void(int)> done, AlertOptions::Style style)
{
    AlertOptions options;
    options.style = style;
    options.title = title;
    options.message = message;
    options.buttons = buttons;
    QPointer<PrivateLibraryView> self(this);
    DesktopServices::current().alert(this, options, [self, done = std::move(done)](int index) {
        if (self) {
            done(index);
        }
    });
}

// Runs on every change, so a flag per kind keeps an alert from being put up again while it is
// open. The flags are independent, and one pass may ask for several alerts of different kinds.
void PrivateLibraryView::presentAlerts()
{
    const auto error = m_space.error ? m_space.error() : std::nullopt;
    if (error && !m_showingError) {
        m_showingError = true;
        alert(localized(QStringLiteral("download_error_title")), *error, {localized(QStringLiteral("download_ok"))},
              [this](int) {
                  // The flag falls before the error is cleared: clearing may lead straight back
                  // here, and a new error must then find the way free.
                  m_showingError = false;
                  if (m_space.setError) {
                      m_space.setError(std::nullopt);
                  }
              });
    }
    const auto notice = m_space.notice ? m_space.notice() : std::nullopt;
    if (notice && !m_showingNotice) {
        m_showingNotice = true;
        alert(
            localized(QStringLiteral("private_title")), *notice, {localized(QStringLiteral("download_ok"))},
            [this](int) {
                m_showingNotice = false;
                if (m_space.setNotice) {
                    m_space.setNotice(std::nullopt);
                }
            },
            AlertOptions::Style::Informational);
    }
    // What follows concerns the vault's contents and must not appear over the unlock screen.
    if (!m_space.isUnlocked()) {
        return;
    }
    if (!m_model.deleting().isEmpty() && !m_showingDelete) {
        m_showingDelete = true;
        alert(localized(QStringLiteral("download_delete_title")), localized(QStringLiteral("private_delete_warning")),
              {localized(QStringLiteral("download_delete")), localized(QStringLiteral("download_cancel"))}, [this](int index) {
                  m_showingDelete = false;
                  // Index 0 is the delete button. With index 1, cancelDelete empties the set, so
                  // the changed that follows finds nothing to ask; confirmDelete empties it too,
                  // before it calls the space.
                  index == 0 ? m_model.confirmDelete() : m_model.cancelDelete();
              });
    }
    if (!m_model.moving().isEmpty() && !m_showingMoveOut) {
        m_showingMoveOut = true;
        alert(localized(QStringLiteral("private_move_out")), localized(QStringLiteral("private_move_out_warning")),
              {localized(QStringLiteral("private_move_out")), localized(QStringLiteral("download_cancel"))}, [this](int index) {
                  m_showingMoveOut = false;
                  index == 0 ? m_model.confirmMoveOut() : m_model.cancelMoveOut();
              });
    }
    // Reached only for a group that held items, as the model removes an empty one without asking.
    if (m_model.removing() && !m_showingRemoval) {
        m_showingRemoval = true;
        alert(localized(QStringLiteral("library_group_remove_title")), localized(QStringLiteral("library_group_remove_message")),
              {localized(QStringLiteral("library_group_remove")), localized(QStringLiteral("download_cancel"))},
              [this](int index) {
                  m_showingRemoval = false;
                  index == 0 ? m_model.confirmRemoval() : m_model.cancelRemoval();
              });
    }
}

// Opens what the model or the space asks for and is not open yet. open() returns at once, so the
// end of a dialog is handled through its finished signal.
void PrivateLibraryView::presentSheets()
{
    if (!m_space.isUnlocked()) {
        return;
    }
    const auto& editing = m_model.editing();
    // Compares request ids, not groups. If the editor for request X is open and createGroup makes
    // request Y, X is closed and a new editor opens; a changed that leaves X in place does nothing
    // here.
    if (editing && (!m_editor || m_editorRequest != editing->id)) {
        if (m_editor) {
            m_editor->close();
        }
        m_editorRequest = editing->id;
        auto* editor = new LibraryGroupEditor(
            editing->group, [this](const QString& name, LibraryGroup::Icon icon) { m_model.saveEditing(name, icon); }, this);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        const QUuid request = editing->id;
        // Closing the editor of X after Y has begun must not end Y, hence the check against the id
        // captured for this editor.
        connect(editor, &QDialog::finished, this, [this, request] {
            if (m_model.editing() && m_model.editing()->id == request) {
                m_model.closeEditor();
            }
        });
        m_editor = editor;
        editor->open();
    }
    const auto sheet = m_model.securitySheet();
    if (sheet == PrivateLibraryModel::SecuritySheet::settings && !m_settings) {
        auto* view = new PrivateSettingsView(m_space, this);
        view->setAttribute(Qt::WA_DeleteOnClose);
        // Takes the request back when the dialog ends, or a later pass would open it again. The
        // dialog deletes itself on closing, so m_settings has to read as null afterwards for the
        // next request to work.
        connect(view, &QDialog::finished, this, [this] { m_model.setSecuritySheet(std::nullopt); });
        m_settings = view;
        view->open();
    } else if (sheet == PrivateLibraryModel::SecuritySheet::password && !m_password) {
        auto* view = new PrivatePasswordView(m_space, this);
        view->setAttribute(Qt::WA_DeleteOnClose);
        connect(view, &QDialog::finished, this, [this] { m_model.setSecuritySheet(std::nullopt); });
        m_password = view;
        view->open();
    }
    // This request is kept in the space, not in the model, so closing the dialog has to reset it
    // there; otherwise the importer would come back on a later pass.
    const bool importer = m_space.showsLibraryImporter && m_space.showsLibraryImporter();
    if (importer && !m_importer) {
        auto* view = new PrivateLibraryImporter(m_space, this);
        view->setAttribute(Qt::WA_DeleteOnClose);
        connect(view, &QDialog::finished, this, [this] {
            if (m_space.setShowsLibraryImporter) {
                m_space.setShowsLibraryImporter(false);
            }
        });
        m_importer = view;
        view->open();
    }
}

} // namespace quorvel
