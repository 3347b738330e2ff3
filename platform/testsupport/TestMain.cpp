// Shared main() for every Qt-based test program: a QApplication (GUI tests need one),
// and a private home so no test ever touches the real one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + "/quorvel-test-home-XXXXXX");
    if (!home.isValid()) {
        return 2;
    }
    const QByteArray root = home.path().toUtf8();
    ::setenv("HOME", root.constData(), 1);
    for (const char* sub : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        QByteArray dir = root + "/" + QByteArray(sub).toLower();
        QDir().mkpath(QString::fromUtf8(dir));
        QFile::setPermissions(QString::fromUtf8(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv(sub, dir.constData(), 1);
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvel");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A program that skipped something must not read as passed: ctest shows the skip code as
    // "Skipped" (see quorvel_test), and scripts/test-all fails on it.
    if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return QUORVEL_TEST_SKIP_CODE;
    }
    return result;
}
