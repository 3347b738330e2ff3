#pragma once

#include <QClipboard>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace quorvel {

struct OpenPanelOptions {
    QString title;
    QString directory;           // where the panel starts; empty: the toolkit's choice
    QString prompt;              // the accept button's text; empty: the toolkit's
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    QStringList nameFilters;     // e.g. "Videos (*.mp4 *.mkv)"; empty: every file
    bool recordsFolders = true;  // false: nothing of where it went is kept (UnrecordedFileDialog)
};

struct SavePanelOptions {
    QString title;
    QString directory;
    QString suggestedName;
    QStringList nameFilters;
};

struct AlertOptions {
    enum class Style { Informational, Warning, Critical };
    Style style = Style::Warning;
    QString title;
    QString message;
    QStringList buttons;         // in order; the first is the default; empty: one "OK"
};

// What the windows ask of the desktop: file panels, alerts, the clipboard and showing a file in
// the file manager. Views go through `current()`, so a test installs its own subclass and
// answers them. Answers arrive through callbacks, which may run before the call returns.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // The chosen absolute paths; empty when cancelled.
    virtual void openPanel(QWidget* parent, const OpenPanelOptions& options, std::function<void(QStringList)> done);
    // The chosen path; nullopt when cancelled.
    virtual void savePanel(QWidget* parent, const SavePanelOptions& options,
                           std::function<void(std::optional<QString>)> done);
    // The index of the button pressed (Escape answers the last button when there are several).
    virtual void alert(QWidget* parent, const AlertOptions& options, std::function<void(int)> done);
    // The same alert, application-modal: an event loop runs here until the answer comes; nothing
    // when the application quits first.
    std::optional<int> alertAndWait(QWidget* parent, const AlertOptions& options);
    // Closes every panel and alert opened over `parent` or a widget inside it that is still on
    // screen, answered as cancelled (an alert with its last button).
    virtual void dismiss(QWidget* parent);
    // Replace the clipboard's content; false when the clipboard refused it.
    virtual bool copyImage(const QImage& image);
    virtual bool copyText(const QString& text);
    // A secret (a recovery code): marked for clipboard managers as one not to keep
    // ("x-kde-passwordManagerHint" "secret") and taken off the clipboard again after
    // `secretLifetimeMs()` or at `clearSecretText()`, unless something else replaced it meanwhile.
    // `QClipboard::Selection` is X11's PRIMARY selection, where text selected with the mouse goes.
    virtual bool copySecretText(const QString& text, QClipboard::Mode mode = QClipboard::Clipboard);
    // Takes the secret off the clipboard and off the selection, wherever it is still ours.
    virtual void clearSecretText();
    // The text with the secret hint, as copySecretText puts it on the clipboard.
    static QMimeData* secretMimeData(const QString& text);
    static int secretLifetimeMs();
    // Tests: the lifetime of later secrets, and of those out now counted from now.
    static void setSecretLifetimeForTesting(int milliseconds);
    // Selects the items in the file manager, else opens the folder of the first one.
    virtual void reveal(const QStringList& paths);

    // The services in use: the real ones unless a test installed others.
    static DesktopServices& current();
    // Installs `services` (not owned; nullptr goes back to the real ones).
    static void setCurrent(DesktopServices* services);
};

} // namespace quorvel
