/*
 * Gives a test temporary folders, settings and player models whose playback it drives by hand.
 * SetUp points the home and data folders of the environment into a temporary root before the
 * defaults and settings are made, and TearDown releases the objects before it touches the
 * environment again. makeModel hands the model a factory that keeps a pointer to the engine it
 * builds, so a test changes engine->fake and then waits for the model to notice. The models of one
 * test share the folders and the screenshot settings.
 */
#pragma once
// A player model over a scripted engine, with its own support, documents and screenshot folders.

#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/player/PlayerModel.h"
#include "app/player/ScreenshotSettings.h"
#include "app/player/tests/FakePlayerEngine.h"
#include "playback/PlayerSession.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace quorvel::test {

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char* sub : {"data", "home", "home/Documents", "home/Pictures", "files"})
            QDir().mkpath(m_root.filePath(QString::fromLatin1(sub)));
        m_savedData = qgetenv("XDG_DATA_HOME");
        m_savedHome = qgetenv("HOME");
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("HOME", m_root.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", m_root.filePath(QStringLiteral("home/Documents")).toUtf8());
        defaults = std::make_unique<UserDefaults>(m_root.filePath(QStringLiteral("defaults.ini")));
        settings = std::make_shared<ScreenshotSettings>(*defaults);
    }

    void TearDown() override
    {
        // Reverse order of creation: the models were given the settings, and the settings were
        // built on *defaults, so the defaults must go last.
        models.clear();
        settings.reset();
        defaults.reset();
        qputenv("XDG_DATA_HOME", m_savedData);
        qputenv("HOME", m_savedHome);
        qunsetenv("XDG_DOCUMENTS_DIR");
    }

    // A model of the role; `engine` is the scripted engine of the last model made.
    PlayerModel& makeModel(bool isPrivate = false, bool isDownloadPreview = false, double deadline = 10,
                           const Clock* clock = nullptr)
    {
        PlayerModel::Environment environment;
        environment.clock = clock;
        environment.engineFactory = [this](const PlayerEngineOptions&) {
            auto made = std::make_unique<FakePlayerEngine>();
            made->fake.stopsAtOnce = true;
            // The pointer is taken before ownership leaves with the return value. It stays usable
            // as long as the receiver keeps the engine.
            engine = made.get();
            return made;
        };
        environment.screenshotSettings = settings;
        environment.inhibitsIdleSleep = false;
        environment.shutdownDeadlineSeconds = deadline;
        models.push_back(std::make_unique<PlayerModel>(isPrivate, isDownloadPreview, nullptr, environment));
        return *models.back();
    }

    QString path(const QString& relative) const { return m_root.filePath(relative); }
    QString support() const { return PlayerModel::supportFolder(); }
    QString supportFile(const QString& name) const { return support() + QLatin1Char('/') + name; }
    QString documents() const { return path(QStringLiteral("home/Documents")); }

    QString makeFile(const QString& relative, const QByteArray& content = "media")
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return file;
    }

    // Runs the event loop (and so the model's polling) until the engine opened `url` and then
    // reports it playing, which makes the session report the load.
    bool playOpened(PlayerModel& model, const QUrl& url, double duration = 100)
    {
        // Playing may start only after the open has arrived. The check looks through the engine's
        // list of opened URLs, so a URL opened earlier on the same engine also satisfies it.
        if (!waitUntil([&] { return engine->fake.opened.contains(url); }, 3000))
            return false;
        engine->fake.play(duration);
        // The session learns of the new state on a later poll, so both conditions are awaited.
        // False means that one of the two waits ran out.
        return waitUntil([&] { return !model.session().isTransitioning() && model.canCaptureFrame(); }, 3000);
    }

    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<ScreenshotSettings> settings;
    std::vector<std::unique_ptr<PlayerModel>> models;
    // Not owned. A second makeModel call moves it to the new engine, so finish with the first one
    // before making another model.
    FakePlayerEngine* engine = nullptr;
    ScriptedDesktopServices desktop;

private:
    QTemporaryDir m_root;
    QByteArray m_savedData;
    QByteArray m_savedHome;
};

} // namespace quorvel::test
