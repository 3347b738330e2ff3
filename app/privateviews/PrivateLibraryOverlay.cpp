/*
 * Turns the window state's signals into one confirmation alert at a time and hands the answer to
 * the overlay model.
 */
#include "app/privateviews/PrivateLibraryOverlay.h"

#include "app/kit/DesktopServices.h"
#include "app/library/LibraryWindowState.h"
#include "platform/Strings.h"

#include <QPointer>

namespace quorvel {

PrivateLibraryOverlay::PrivateLibraryOverlay(LibraryWindowState& state, PrivateSpaceAccess space, QWidget* parent)
    : QWidget(parent), m_model(state, std::move(space))
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&state, &LibraryWindowState::movingPrivateChanged, this, &PrivateLibraryOverlay::presentConfirmation);
    connect(&state, &LibraryWindowState::privateSelectedChanged, this, [this] { m_model.privateSelectedChanged(); });
    // Catches a move that was already waiting before the signals were connected.
    presentConfirmation();
}

void PrivateLibraryOverlay::presentConfirmation()
{
    if (m_asking || !m_model.showsConfirmation()) {
        return;
    }
    // Stays set until the alert is answered, so further signals don't stack a second one.
    m_asking = true;
    AlertOptions options;
    options.title = localized(QStringLiteral("private_move_in"));
    options.message = localized(QStringLiteral("private_move_in_warning"));
    options.buttons = {localized(QStringLiteral("private_move_in")), localized(QStringLiteral("download_cancel"))};
    // The alert may outlive this widget, so its callback checks a guarded pointer.
    QPointer<PrivateLibraryOverlay> self(this);
    DesktopServices::current().alert(window(), options, [self](int index) {
        if (!self) {
            return;
        }
        // Cleared before the model is called, so a signal raised from inside can ask again.
        self->m_asking = false;
        // Any way out of the alert but the move empties the waiting set.
        if (index == 0) {
            self->m_model.confirm();
        } else {
            self->m_model.dismiss();
        }
    });
}

} // namespace quorvel
