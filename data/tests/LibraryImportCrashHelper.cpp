// Imports one file into a library and, at the named step, says so on standard output and
// waits to be killed. Used by the real-crash test.
//   library_import_crash_helper <support> <documents> <source> <step>

#include "LibraryServiceTestSupport.h"
#include "data/MediaLibraryService.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>
#include <unistd.h>

using namespace quorvel;

// Returns 2 for a wrong argument count, 1 when the import throws and 0 when it completes without
// having been stopped at a step.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        return 2;
    }
    const QString step = QString::fromLocal8Bit(argv[4]);
    static const QHash<QString, MediaLibraryService::ImportStep> steps{
        {"beforeCopy", MediaLibraryService::ImportStep::beforeCopy},
        {"duringCopy", MediaLibraryService::ImportStep::duringCopy},
        {"beforeJournal", MediaLibraryService::ImportStep::beforeJournal},
        {"beforeMove", MediaLibraryService::ImportStep::beforeMove},
        {"beforeSave", MediaLibraryService::ImportStep::beforeSave},
        {"beforeJournalClear", MediaLibraryService::ImportStep::beforeJournalClear},
    };
    try {
        MediaLibraryService service(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), false);
        service.setImportObserverForTesting([&](MediaLibraryService::ImportStep reached) {
            // For an unknown name, value() returns a default step that could equal a real one, so
            // contains() is needed too. An unknown name therefore stops nowhere and the import
            // runs to its end.
            if (steps.value(step) == reached && steps.contains(step)) {
                std::printf("reached %s\n", argv[4]);
                // Output to a pipe is buffered, and SIGKILL would discard the line while the
                // parent still waits for it.
                std::fflush(stdout);
                // pause() returns after a handled signal, so the loop keeps the process at this
                // step until it is killed.
                for (;;) {
                    ::pause(); // until SIGKILL
                }
            }
        });
        // The callback ignores its URL and answers a fixed 3.0, so the source needs no real media
        // content.
        const QUuid id = quorvel::test::awaitTask(service.importFile(
            QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3])),
            [](const QUrl&) -> QCoro::Task<std::optional<double>> { co_return 3.0; }));
        std::printf("imported %s\n", qPrintable(id.toString(QUuid::WithoutBraces)));
        return 0;
    } catch (const std::exception& e) {
        std::printf("failed %s\n", e.what());
        return 1;
    }
}
