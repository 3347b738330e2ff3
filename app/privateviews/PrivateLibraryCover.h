#pragma once
// The covers of the private cards on screen. A card asks for its item's frame only while the
// space is unlocked and covers are on; its image is forgotten when either ends or the card
// leaves the screen, so decoded frames stay only in the cover cache and in cards shown. A
// result that arrives after a lock (another generation), after the card left, or after its
// request changed is dropped. GUI thread only.

#include "app/privateviews/PrivateSpaceAccess.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QUuid>

#include <optional>

namespace quorvel {

class PrivateLibraryCover : public QObject {
    Q_OBJECT
public:
    // The identity of one card's load: a change starts it again.
    struct Request {
        std::optional<QUuid> fileID;
        bool enabled = false;
        friend bool operator==(const Request&, const Request&) = default;
    };

    explicit PrivateLibraryCover(PrivateSpaceAccess space, QObject* parent = nullptr);
    // Running loads stop with it.
    ~PrivateLibraryCover() override;

    // A card is on screen with this item; loads when its request is new.
    void shown(const VaultItem& item);
    // The card left the screen.
    void disappeared(const QUuid& id);
    // What the card draws: none unless unlocked with covers on, even before the state clears.
    std::optional<QImage> image(const QUuid& id) const;
    bool isLoading(const QUuid& id) const;

    void unlockedChanged(bool unlocked);
    void showsCoversChanged(bool on);

signals:
    // A card's image changed.
    void imageChanged(const QUuid& id);

private:
    struct Card {
        Request request;
        quint64 load = 0; // the running load's ticket; another ticket means the load is stale
        bool loading = false;
        CancellationToken caller; // cancelled when the load goes stale, so the frame is not made
        std::optional<QImage> image;
    };
    bool enabled() const;
    void start(const VaultItem& item, Card& card);
    QCoro::Task<void> load(VaultItem item, quint64 ticket, CancellationToken caller);
    void clearImages();

    PrivateSpaceAccess m_space;
    QHash<QUuid, Card> m_cards;
    quint64 m_tickets = 0;
};

} // namespace quorvel
