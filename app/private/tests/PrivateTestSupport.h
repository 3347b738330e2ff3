#pragma once
// A private space over a real vault store and a real library in a temporary folder, with a
// scripted ordinary player and a clock the test moves.

#include "app/library/LibraryWindowState.h"
#include "app/player/PlayerModel.h"
#include "app/player/tests/FakePlayerEngine.h"
#include "app/private/PrivateCovers.h"
#include "app/private/PrivateSpace.h"
#include "data/MediaLibraryService.h"
#include "platform/Clock.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"
#include "vault/VaultStore.h"
#include "vault/tests/VaultTestSupport.h"

#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace quorvel {

// Sets fields that other parts of the space fill, so a test can stand in for them.
class PrivateSpaceTestAccess {
public:
    static void setPlayerWindow(PrivateSpace& space, QMainWindow* window) { space.m_playerWindow = window; }
};

} // namespace quorvel

namespace quorvel::test {

// A point an operation body waits at until the test opens it.
class Gate final : public QObject {
    Q_OBJECT
public:
    bool reached = false;
    bool isOpen = false;
    void open()
    {
        isOpen = true;
        emit opened();
    }
    QCoro::Task<void> wait()
    {
        reached = true;
        while (!isOpen) {
            auto signal = qCoro(this, &Gate::opened);
            co_await std::move(signal);
        }
    }
signals:
    void opened();
};

class PrivateFixture {
public:
    QTemporaryDir temp;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MediaLibraryService> service;
    std::unique_ptr<LibraryWindowState> windowState;
    std::unique_ptr<PlayerModel> ordinary;
    std::unique_ptr<PrivateSpace> space;
    PrivateLibraryHooks hooks;

    PlayerModel::Environment playerEnvironment()
    {
        PlayerModel::Environment environment;
        environment.engineFactory = [](const PlayerEngineOptions&) {
            auto made = std::make_unique<FakePlayerEngine>();
            made->fake.stopsAtOnce = true;
            return made;
        };
        environment.inhibitsIdleSleep = false;
        return environment;
    }

    PrivateFixture()
    {
        defaults = std::make_unique<UserDefaults>(temp.filePath(QStringLiteral("defaults.ini")));
        service = std::make_unique<MediaLibraryService>(temp.filePath(QStringLiteral("support")),
                                                        documents(), false);
        windowState = std::make_unique<LibraryWindowState>();
        ordinary = std::make_unique<PlayerModel>(false, false, nullptr, playerEnvironment());
    }
    ~PrivateFixture()
    {
        // A playing video's checkpoint loop outlives the space by one turn of the event loop.
        const std::shared_ptr<PrivateTask> checkpoint = space ? space->checkpointTask() : nullptr;
        space.reset();
        if (checkpoint) {
            EXPECT_TRUE(waitUntil([&] { return checkpoint->isFinished(); }));
        }
        ordinary.reset();
    }

    QString documents() const { return temp.filePath(QStringLiteral("documents")); }
    QString vaultFolder() const { return temp.filePath(QStringLiteral("support/PrivateVault")); }

    PrivateSpace::Environment environment()
    {
        PrivateSpace::Environment environment;
        environment.defaults = defaults.get();
        environment.continuousClock = &clock;
        environment.autoLockSliceMs = 10;
        environment.watchesApplication = false;
        environment.watchesSession = false;
        return environment;
    }

    // Makes the space and waits for its start-up check.
    PrivateSpace& make(PrivateSpace::Environment env)
    {
        space = std::make_unique<PrivateSpace>(vaultFolder(), documents(), *ordinary, *service, *windowState,
                                                  hooks, std::move(env));
        EXPECT_TRUE(waitUntil([&] { return !space->operation(); }));
        return *space;
    }
    PrivateSpace& make() { return make(environment()); }

    // Waits until the runner is idle again (no operation, no lock under way).
    bool settle(int timeoutMs = hangGuardMs)
    {
        return waitUntil([&] { return !space->operation() && !space->locking(); }, timeoutMs);
    }

    // A vault made and confirmed through the space: unlocked, empty.
    void setUp(const QString& password = QStringLiteral("secret-password"))
    {
        space->create(password);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(space->recoveryCode().has_value()) << space->error().value_or(QString()).toStdString();
        space->perform(PrivateSpace::confirmRecoveryCode());
        ASSERT_TRUE(settle());
        ASSERT_TRUE(space->unlocked()) << space->error().value_or(QString()).toStdString();
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = temp.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
};

inline QString text(const char* key) { return localized(QString::fromLatin1(key)); }

} // namespace quorvel::test
