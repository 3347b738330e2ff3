/*
 * Checks text lookup and log formatting. The lookup tests compare localized() with expected
 * literals, then with the JSON tables read directly from the Qt resources. The log tests first
 * call SystemLog::format() through a variadic helper, then follow log() into a replacement sink,
 * which is set through a static call and so has to be cleared again.
 */
#include "platform/Strings.h"
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

using namespace quorvel;

TEST(Strings, TableThenDefaultThenKey)
{
    EXPECT_EQ(localized("screenshot_save_error"), "The screenshot could not be saved.");
    // The named table falls back to the default table, then to the key itself.
    EXPECT_EQ(localized("screenshot_save_error", "Downloads"), "The screenshot could not be saved.");
    EXPECT_EQ(localized("no_such_key"), "no_such_key");
    EXPECT_EQ(localized("no_such_key", "Downloads"), "no_such_key");
    EXPECT_EQ(localized("screenshot_save_error", "NoSuchTable"), "The screenshot could not be saved.");
}

TEST(Strings, TablesAreValidJsonOfTexts)
{
    // A broken table would silently show keys instead of texts; check every file as shipped.
    for (const char* table : {"Default", "Downloads"}) {
        QFile file(QStringLiteral(":/quorvel/strings/%1.json").arg(table));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << table;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << table << ": " << error.errorString().toStdString();
        ASSERT_TRUE(document.isObject()) << table;
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            EXPECT_TRUE(it->isString() && !it->toString().isEmpty()) << table << ": " << it.key().toStdString();
            // Looks the key up again through localized(), so an entry of the named table must win
            // even where the default table has the same key.
            EXPECT_EQ(localized(it.key(), table), it->toString()) << it.key().toStdString();
        }
    }
}

namespace {

// Passes its variadic arguments on as a va_list. The compiler does not convert them to the
// format's types, so callers must match each specifier, as 7ul does for %lu.
QString formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    QString text = SystemLog::format(format, arguments);
    va_end(arguments);
    return text;
}

} // namespace

TEST(SystemLog, FormatsTheLinesAsSpecified)
{
    EXPECT_EQ(formatted("QuorvelPiP entry=%lu event=%{public}s elapsed=%.3f", 7ul, "requested", 1.23456),
              "QuorvelPiP entry=7 event=requested elapsed=1.235");
    EXPECT_EQ(formatted("QuorvelPiPWindow event=%{public}s visible=%{bool}d active=%{bool}d fullscreen=%{bool}d",
                        "shown", 1, 0, 1),
              "QuorvelPiPWindow event=shown visible=true active=false fullscreen=true");
    EXPECT_EQ(formatted("Quorvel: unable to prevent idle sleep (%d)", -536870199),
              "Quorvel: unable to prevent idle sleep (-536870199)");
    // Only the %{private} argument is masked; plain %s shows "tail". 2.25 is exact in binary, so
    // the tie rounds to the even digit, 2.2, and width 5 pads it with two spaces.
    EXPECT_EQ(formatted("%{private}s|%lld|%5.1f%%|%x|%s", "secret", INT64_MIN, 2.25, 255u, "tail"),
              "<private>|-9223372036854775808|  2.2%|ff|tail");
}

TEST(SystemLog, LinesGoToTheSinkAtTheirLevel)
{
    QList<std::pair<SystemLog::Level, QString>> lines;
    SystemLog::setSinkForTesting([&](SystemLog::Level level, const QString& line) { lines.append({level, line}); });
    SystemLog::log("QuorvelPiP entry=%lu event=%{public}s elapsed=%.3f", 1ul, "closed", 0.5);
    SystemLog::log(SystemLog::Level::Error, "%s", "%n is data, not a format");
    // Cleared before the first ASSERT, which can return early: the sink holds a reference to the
    // local `lines`. The last log() call below also needs it gone.
    SystemLog::setSinkForTesting({});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].first, SystemLog::Level::Default);
    EXPECT_EQ(lines[0].second, "QuorvelPiP entry=1 event=closed elapsed=0.500");
    EXPECT_EQ(lines[1].first, SystemLog::Level::Error);
    EXPECT_EQ(lines[1].second, "%n is data, not a format");
    EXPECT_TRUE(SystemLog::accepts(SystemLog::Level::Default));
    SystemLog::log("to the real log: %d", 1); // must not crash without a log daemon
}
