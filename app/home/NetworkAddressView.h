#pragma once
// The sheet in which the user types a web address for the main player: a new address (with the
// recently played ones to pick from) or the corrected address of a network record. A video page
// goes to the website downloader, when there is one, instead of playing.

#include "data/MediaRecord.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class PlayerModel;
class RecentNetworkAddressesView;

// What the sheet shows and does, without widgets. `dismiss` closes the sheet.
class NetworkAddressForm final : public QObject {
    Q_OBJECT
public:
    NetworkAddressForm(PlayerModel& model, std::function<void()> dismiss, QObject* parent = nullptr);

    const QString& address() const { return m_address; }
    // Every edit hides the error.
    void setAddress(const QString& address);
    bool invalid() const { return m_invalid; }

    bool isValid() const;
    bool isWebPage() const;
    bool offersDownload() const;
    bool isReplacing() const;
    bool showsRecent() const;
    bool primaryEnabled() const;
    QString titleKey() const;
    QString hintKey() const;
    QString primaryKey() const;

    // When the sheet is shown: the address of the record to replace, if any.
    void appear();
    void submit();
    void sendToDownloader();
    void chooseRecent(const MediaRecord& record);

signals:
    void changed();

private:
    PlayerModel& m_model;
    std::function<void()> m_dismiss;
    QString m_address;
    bool m_invalid = false;
};

// The sheet's content; the player window puts it in its window-modal sheet. Closing it closes
// the sheet (the dialog it sits in), whose host then resets the model's presentation.
class NetworkAddressView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;

    explicit NetworkAddressView(PlayerModel& model, QWidget* parent = nullptr);
    // Ends the presentation: the enclosing dialog is finished, else the widget is closed.
    void dismiss(bool accepted);

    NetworkAddressForm& form() const { return *m_form; }
    QLabel* title() const { return m_title; }
    QLineEdit* field() const { return m_field; }
    QWidget* errorLabel() const { return m_error; }
    QLabel* hint() const { return m_hint; }
    QAbstractButton* downloadLink() const { return m_link; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* primaryButton() const { return m_primary; }
    RecentNetworkAddressesView* recent() const { return m_recent; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    NetworkAddressForm* m_form = nullptr;
    QLabel* m_title = nullptr;
    QLineEdit* m_field = nullptr;
    QWidget* m_error = nullptr;
    QLabel* m_hint = nullptr;
    QAbstractButton* m_link = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_primary = nullptr;
    RecentNetworkAddressesView* m_recent = nullptr;
};

} // namespace quorvel
