/*
 * Answers desktop requests from memory, with no window or real clipboard involved. Panel and alert
 * requests are first logged, then take the front of their own queue and run the callback before
 * the call returns, so a test can check the outcome on the next line. Alerts can instead be held
 * open and answered later by hand. Copies are logged only when the clipboard is set to accept
 * them.
 */
#pragma once
// Desktop services for tests: records every request and answers from queued answers
// (cancel / the first button / success when nothing is queued). Installs itself while alive.

#include "app/kit/DesktopServices.h"

#include <QList>
#include <deque>

namespace quorvel::test {

class ScriptedDesktopServices : public DesktopServices {
public:
    ScriptedDesktopServices() { DesktopServices::setCurrent(this); }
    // Resets to null, not to an object that was current before, so instances should follow one
    // another and not be nested.
    ~ScriptedDesktopServices() override { DesktopServices::setCurrent(nullptr); }

    // Queued answers, used in order.
    std::deque<QStringList> openAnswers;
    // A queued `nullopt` stands for a cancelled panel, as does an empty queue.
    std::deque<std::optional<QString>> saveAnswers;
    // Button indexes, counted from 0 in the order of the alert's button list.
    std::deque<int> alertAnswers;
    // One switch for images, text and secrets; while it is false they return false and record
    // nothing.
    bool clipboardAccepts = true;

    // What was asked.
    QList<OpenPanelOptions> openRequests;
    QList<SavePanelOptions> saveRequests;
    QList<AlertOptions> alerts;
    QList<QImage> copiedImages;
    QStringList copiedTexts;
    QStringList copiedSecrets;
    QStringList selectedSecrets; // put on the X11 selection (PRIMARY)
    // Only counts the calls; the recorded secrets stay in their lists for the test to read.
    int secretClears = 0;
    QList<QStringList> revealed;

    void openPanel(QWidget*, const OpenPanelOptions& options, std::function<void(QStringList)> done) override
    {
        openRequests << options;
        QStringList answer;
        if (!openAnswers.empty()) {
            answer = openAnswers.front();
            openAnswers.pop_front();
        }
        done(answer);
    }
    void savePanel(QWidget*, const SavePanelOptions& options, std::function<void(std::optional<QString>)> done) override
    {
        saveRequests << options;
        std::optional<QString> answer;
        if (!saveAnswers.empty()) {
            answer = saveAnswers.front();
            saveAnswers.pop_front();
        }
        done(answer);
    }
    // Alerts stay open (their answers wait in `openAlerts`) until answered with answerAlert().
    bool holdsAlerts = false;
    std::deque<std::function<void(int)>> openAlerts;
    // Answers the alert held longest. At least one must be waiting, since the front of an empty
    // deque is undefined.
    void answerAlert(int button)
    {
        auto done = std::move(openAlerts.front());
        // Taken off the queue before the callback runs, because the callback may raise another
        // alert that is held in turn.
        openAlerts.pop_front();
        done(button);
    }

    void alert(QWidget*, const AlertOptions& options, std::function<void(int)> done) override
    {
        alerts << options;
        // A held alert leaves `alertAnswers` untouched, so queued answers remain for alerts raised
        // once holding is off.
        if (holdsAlerts) {
            openAlerts.push_back(std::move(done));
            return;
        }
        int answer = 0;
        if (!alertAnswers.empty()) {
            answer = alertAnswers.front();
            alertAnswers.pop_front();
        }
        done(answer);
    }
    bool copyImage(const QImage& image) override
    {
        if (!clipboardAccepts)
            return false;
        copiedImages << image;
        return true;
    }
    bool copyText(const QString& text) override
    {
        if (!clipboardAccepts)
            return false;
        copiedTexts << text;
        return true;
    }
    bool copySecretText(const QString& text, QClipboard::Mode mode = QClipboard::Clipboard) override
    {
        if (!clipboardAccepts)
            return false;
        (mode == QClipboard::Selection ? selectedSecrets : copiedSecrets) << text;
        return true;
    }
    void clearSecretText() override { ++secretClears; }
    void reveal(const QStringList& paths) override { revealed << paths; }
};

} // namespace quorvel::test
