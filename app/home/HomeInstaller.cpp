/*
 * Hands the home views to the player and library windows. The welcome content is built at once,
 * while the other views are made by callbacks each time their owner asks for one.
 */
#include "app/home/HomeInstaller.h"

#include "app/home/HistoryThumbnail.h"
#include "app/home/NetworkAddressView.h"
#include "app/home/PlaybackLibraryView.h"
#include "app/home/WelcomeView.h"
#include "app/library/LibraryHistoryView.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/player/PlayerViewModel.h"

namespace quorvel {

void HomeInstaller::install(PlayerView& view, PlayerModel& model)
{
    view.setWelcomeContent(new WelcomeContent(model, view.viewModel().windowTitle()));
    view.makeLibraryPanel = [](PlayerModel& owner) -> QWidget* {
        ContinuousPlayback* library = owner.library();
        // A model without a library gets no panel, so the caller must accept null.
        return library ? new PlaybackLibraryView(owner, *library) : nullptr;
    };
    view.makeNetworkAddressView = [](PlayerModel& owner) -> QWidget* { return new NetworkAddressView(owner); };
}

void HomeInstaller::installLibraryThumbnails()
{
    LibraryHistoryView::setThumbnailMaker([](const MediaRecord& record, std::optional<QUrl> managedURL,
                                                QWidget* parent, std::function<void()> changed) -> QWidget* {
        auto* thumbnail = new HistoryThumbnail(record, std::move(managedURL), parent);
        // loaded() also fires when no picture was found, so `changed` runs then too. With the
        // thumbnail as context, the connection ends with it.
        QObject::connect(thumbnail, &HistoryThumbnail::loaded, thumbnail, std::move(changed));
        return thumbnail;
    });
}

} // namespace quorvel
