/*
 * Carries out what windows ask of the desktop through Qt dialogs, the clipboard and the session
 * bus. Views reach the methods through `current()`, which answers the installed instance or else a
 * built-in one. Panels and alerts open without blocking, delete themselves on close and answer
 * through their callback; the property set on them is what `dismiss` later searches for. Copied
 * secrets share one slot per clipboard mode and one lifetime: `copySecretText` fills a slot and
 * starts its timer, and `clearSecret` empties it.
 */
#include "app/kit/DesktopServices.h"

#include "app/kit/UnrecordedFileDialog.h"
#include "platform/BundleInfo.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace quorvel {

namespace {
// Hands out the pointer by reference so that `setCurrent` can write it; null means no replacement
// is installed.
DesktopServices*& installed()
{
    static DesktopServices* services = nullptr;
    return services;
}

// Marks the dialogs these services open, so that `dismiss` closes only those.
const char* const openedHere = "quorvelDesktopServices";

// Long enough to paste it into a password manager.
int secretLifetime = 60'000;

// The secret put on the clipboard or the selection, while it may still be there, and the timer
// that takes it off.
struct SecretOnClipboard {
    // The clipboard owns the data and deletes it when it is replaced. The weak pointer then turns
    // null, so a later comparison cannot match an old address.
    QPointer<QMimeData> data;
    QPointer<QTimer> timer;
};
SecretOnClipboard& secretOnClipboard(QClipboard::Mode mode)
{
    static SecretOnClipboard clipboard;
    static SecretOnClipboard selection;
    return mode == QClipboard::Selection ? selection : clipboard;
}

void clearSecret(QClipboard::Mode mode)
{
    SecretOnClipboard& secret = secretOnClipboard(mode);
    // Deleted later, not at once, because this also runs inside the timer's own timeout.
    if (secret.timer)
        secret.timer->deleteLater();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only while it still shows our own data: a later copy (ours or another program's)
    // replaced it, and that one stays.
    if (clipboard && secret.data && clipboard->mimeData(mode) == secret.data
        && (mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard()))
        clipboard->clear(mode);
    secret = {};
}
} // namespace

DesktopServices& DesktopServices::current()
{
    static DesktopServices real;
    DesktopServices* s = installed();
    return s ? *s : real;
}

void DesktopServices::setCurrent(DesktopServices* services) { installed() = services; }

void DesktopServices::openPanel(QWidget* parent, const OpenPanelOptions& options, std::function<void(QStringList)> done)
{
    QFileDialog* dialog = nullptr;
    if (options.recordsFolders) {
        dialog = new QFileDialog(parent, options.title, options.directory);
    } else {
        dialog = new UnrecordedFileDialog(parent);
        dialog->setWindowTitle(options.title);
        if (!options.directory.isEmpty())
            dialog->setDirectory(options.directory);
    }
    dialog->setProperty(openedHere, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (options.canChooseDirectories && !options.canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!options.nameFilters.isEmpty())
        dialog->setNameFilters(options.nameFilters);
    if (!options.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.prompt);
    // One answer: the choice, or a cancel when the panel goes with its parent before one.
    auto reply = std::make_shared<std::function<void(QStringList)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply](int result) {
        QStringList paths;
        if (result == QDialog::Accepted)
            for (const QString& f : dialog->selectedFiles())
                paths << QFileInfo(f).absoluteFilePath();
        // The callback is taken out before it is called, so it runs once even if it deletes the
        // dialog: `destroyed` below then finds nothing to call.
        if (auto answer = std::exchange(*reply, nullptr))
            answer(paths);
    });
    // By the time `destroyed` fires the dialog is no longer a file dialog, so this handler holds
    // only the shared reply. After a normal answer it does nothing.
    QObject::connect(dialog, &QObject::destroyed, [reply] {
        if (auto answer = std::exchange(*reply, nullptr))
            answer({});
    });
    dialog->open();
}

void DesktopServices::savePanel(QWidget* parent, const SavePanelOptions& options,
                                std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new QFileDialog(parent, options.title, options.directory);
    dialog->setProperty(openedHere, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!options.nameFilters.isEmpty())
        dialog->setNameFilters(options.nameFilters);
    if (!options.suggestedName.isEmpty())
        dialog->selectFile(options.suggestedName);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // An accepted dialog with no file counts as cancelled, since taking the first of an empty
        // list is not allowed.
        if (result == QDialog::Accepted && !files.isEmpty())
            done(QFileInfo(files.first()).absoluteFilePath());
        else
            done(std::nullopt);
    });
    dialog->open();
}

void DesktopServices::alert(QWidget* parent, const AlertOptions& options, std::function<void(int)> done)
{
    QMessageBox::Icon icon = QMessageBox::Warning;
    if (options.style == AlertOptions::Style::Informational)
        icon = QMessageBox::Information;
    else if (options.style == AlertOptions::Style::Critical)
        icon = QMessageBox::Critical;
    // The title is what the alert says (its main text), the message the explanation below it;
    // the window's caption is only the application's name.
    auto* box = new QMessageBox(icon, BundleInfo::displayName(), options.title, QMessageBox::NoButton, parent);
    // Plain text keeps a title with characters such as angle brackets from being read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(options.message);
    // The label is looked up by the name Qt gives it internally. If it is not found, the text just
    // keeps its normal weight.
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = text->font();
        font.setWeight(QFont::DemiBold);
        text->setFont(font);
    }
    box->setProperty(openedHere, true);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList names = options.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : options.buttons;
    // The platform may place the buttons in another order according to their roles, so the answer
    // is counted in this list, not by position on screen.
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < names.size(); ++i) {
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons << box->addButton(names[i], role);
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box->setEscapeButton(buttons.last());
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)](int) {
        // A box closed without a button, as `dismiss` does it, has no clicked button and gives -1.
        // That becomes the last index: with three buttons the answer is 2.
        const int index = buttons.indexOf(box->clickedButton());
        done(index < 0 ? static_cast<int>(buttons.size()) - 1 : index);
    });
    box->open();
}

std::optional<int> DesktopServices::alertAndWait(QWidget* parent, const AlertOptions& options)
{
    std::optional<int> answer;
    QEventLoop loop;
    alert(parent, options, [&answer, &loop](int button) {
        answer = button;
        loop.quit();
    });
    // A replaced `alert` may answer before it returns. Its `quit` then came before the loop ran
    // and would have no effect, so entering the loop would wait for an answer already given.
    if (!answer) {
        loop.exec();
    }
    return answer;
}

void DesktopServices::dismiss(QWidget* parent)
{
    if (!parent)
        return;
    // An answer may close or open other dialogs: the list is taken first, and each is looked at
    // again when its turn comes.
    QList<QPointer<QDialog>> open;
    for (QDialog* dialog : parent->findChildren<QDialog*>()) {
        if (dialog->property(openedHere).toBool())
            open << dialog;
    }
    for (const QPointer<QDialog>& dialog : open) {
        // One that has answered is hidden, and deleted a moment later.
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
}

bool DesktopServices::copyImage(const QImage& image)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || image.isNull())
        return false;
    clipboard->setImage(image);
    // Setting reports no failure, so the content is read back. Only the presence of an image is
    // checked, not that it is the same one.
    const QMimeData* data = clipboard->mimeData();
    return data && data->hasImage();
}

bool DesktopServices::copyText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}

QMimeData* DesktopServices::secretMimeData(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    return data;
}

bool DesktopServices::copySecretText(const QString& text, QClipboard::Mode mode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || (mode == QClipboard::Selection && !clipboard->supportsSelection()))
        return false;
    // The old timer has to go first, as it clears whatever the slot holds when it fires. With the
    // 60 second lifetime, a second secret copied 50 seconds after the first would otherwise vanish
    // after 10.
    clearSecret(mode);
    QMimeData* data = secretMimeData(text);
    clipboard->setMimeData(data, mode);
    SecretOnClipboard& secret = secretOnClipboard(mode);
    secret.data = data;
    if (clipboard->text(mode) != text)
        return false;
    // The timer belongs to the clipboard and goes with it. Its handler captures only the mode, so
    // it looks up the slot afresh when it fires.
    auto* timer = new QTimer(clipboard);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, clipboard, [mode] { clearSecret(mode); });
    timer->start(secretLifetime);
    secret.timer = timer;
    return true;
}

void DesktopServices::clearSecretText()
{
    clearSecret(QClipboard::Clipboard);
    clearSecret(QClipboard::Selection);
}

int DesktopServices::secretLifetimeMs() { return secretLifetime; }

void DesktopServices::setSecretLifetimeForTesting(int milliseconds)
{
    secretLifetime = milliseconds;
    // A secret already out goes the new lifetime from now, so a test can read it first.
    for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        const QPointer<QTimer>& timer = secretOnClipboard(mode).timer;
        if (timer && timer->isActive())
            timer->start(milliseconds);
    }
}

void DesktopServices::reveal(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // The bus method takes URIs, not paths, so spaces and other special characters are
    // percent-encoded.
    QStringList uris;
    for (const QString& p : paths)
        uris << QUrl::fromLocalFile(p).toString(QUrl::FullyEncoded);
    // Used when the file manager cannot be asked to select the items: for /a/b.mp4 and /c/d.mp4 it
    // is /a, from the first path alone.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // The call does not hold up the window. No answer within 5000 ms counts as an error and opens
    // the folder. The watcher has no parent, so it deletes itself in the handler.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError())
            QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
}

} // namespace quorvel
