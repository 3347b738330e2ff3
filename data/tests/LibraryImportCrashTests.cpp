/*
 * Runs the import helper as a child process, kills it at a named step, then opens a new
 * MediaLibraryService over the same folders and checks what recovery leaves. The child's printed
 * line is the signal that the step is reached, so the kill must wait for it. Kills up to
 * beforeMove leave an empty library; from beforeSave on, the item survives. A second import then
 * shows that the recovered library still works.
 */
#include "LibraryServiceTestSupport.h"

#include "data/MediaLibraryService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quorvel;
using namespace quorvel::test;

// A process that imports a file is killed with SIGKILL at each step of the import; a fresh
// service over the same folders then recovers with nothing lost and nothing duplicated.
TEST(LibraryImportCrash, KilledImportsRecoverToOneConsistentLibrary)
{
    struct Case {
        const char* step;
        bool itemSurvives;
    };
    const Case cases[] = {
        {"beforeCopy", false}, {"duringCopy", false}, {"beforeJournal", false},
        {"beforeMove", false}, {"beforeSave", true},  {"beforeJournalClear", true},
    };
    // The helper must be built into the same folder as this test program.
    const QString helper = QCoreApplication::applicationDirPath() + "/library_import_crash_helper";
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        QTemporaryDir temp;
        const QString support = temp.filePath("support");
        const QString documents = temp.filePath("documents");
        const QString source = temp.filePath("Source Clip.mkv");
        const QByteArray content = QByteArray(3 * 1024 * 1024 + 7, 'v'); // more than one copy chunk
        writeBytes(source, content);

        QProcess process;
        process.start(helper, {support, documents, source, c.step});
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray output;
        // Output may arrive in pieces, so reading goes on until a full line is there. A child that
        // exits early also ends the loop, and the check below then fails.
        while (!output.contains('\n') && process.state() == QProcess::Running) {
            process.waitForReadyRead(30000);
            output += process.readAllStandardOutput();
        }
        ASSERT_EQ(output.trimmed(), QByteArray("reached ") + c.step);
        process.kill(); // SIGKILL
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

        MediaLibraryService service(support, documents, false);
        // Checked straight after construction, so recovery must be complete by then.
        ASSERT_TRUE(service.isReady());
        ASSERT_EQ(service.entries().size(), c.itemSurvives ? 1 : 0);
        QStringList managed;
        for (const MediaLibraryItem& item : service.entries()) {
            managed << item.source.value;
            EXPECT_EQ(readBytes(service.fileURL(item).toLocalFile()), content) << "the whole file arrived";
            EXPECT_EQ(item.name, "Source Clip");
        }
        // Compares the files on disk with the items' own paths, so a file without an item fails as
        // surely as an item without a file.
        EXPECT_EQ(filesBelow(documents + "/Media").replaceInStrings(QRegularExpression("^"), "Media/"), managed);
        EXPECT_TRUE(filesBelow(documents + "/.LibraryImports").isEmpty());
        // The journal may be absent; if it exists, it must hold nothing but its version, meaning
        // no operation is left pending.
        if (QFile::exists(support + "/library-operations.json")) {
            EXPECT_EQ(QJsonDocument::fromJson(readBytes(support + "/library-operations.json")).object(),
                      QJsonObject({{"version", 1}}));
        }
        EXPECT_EQ(readBytes(source), content) << "the source is never touched";

        // The same file imports again as exactly one more item.
        awaitTask(service.importFile(QUrl::fromLocalFile(source),
                                          [](const QUrl&) -> QCoro::Task<std::optional<double>> { co_return 1.0; }));
        EXPECT_EQ(service.entries().size(), c.itemSurvives ? 2 : 1);
        // One file per item shows that the repeated import did not reuse or overwrite the
        // recovered item's file.
        EXPECT_EQ(filesBelow(documents + "/Media").size(), service.entries().size());
    }
}
