// Lists a folder of 10,000 entries and downloads a 1 GiB file from a local Apache (mod_dav,
// mod_ssl, Basic), through the client and through curl in the same run, and prints the times.
// Goals: parsing the listing <= 200 ms; download throughput >= 0.9 x curl's.
#include "platform/testsupport/TaskSupport.h"
#include "webdav/WebDAVClient.h"
#include "webdav/WebDAVListing.h"
#include "webdav/tests/WebDAVTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString password = QStringLiteral("bench-password");

// Runs curl to its end with the test authority and ann's credentials, and returns its standard
// output. The time covers the whole process, start-up and TLS handshake included.
QByteArray curl(const QStringList& arguments, double* seconds)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // With --fail an HTTP status of 400 or more becomes a nonzero exit code; -sS hides the
    // progress meter but keeps the error text that the exception below carries.
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                                                      TestCertificates::shared().caFile(), QStringLiteral("-u"),
                                                      QStringLiteral("ann:") + password} + arguments);
    // No time limit: the default of 30 seconds could cut off a long download.
    process.waitForFinished(-1);
    *seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitCode() != 0) {
        // Thrown, not exited: the server is ended as main unwinds.
        throw std::runtime_error("curl failed: " + process.readAllStandardError().toStdString());
    }
    return process.readAllStandardOutput();
}

// Waits on a plain event loop that sleeps between events, as the application does; the tests'
// runTask polls without sleeping and would take a core from the server and the network thread.
template <typename T>
auto runLoop(QCoro::Task<T>&& task)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    QEventLoop loop;
    // Task, outcome and loop are parameters, not captures: parameters live in the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement.
    [](QCoro::Task<T> t, std::shared_ptr<detail::TaskOutcome<T>> o, QEventLoop* l) -> QCoro::Task<void> {
        co_await detail::captureTask<T>(std::move(t), o);
        l->quit();
    }(std::move(task), outcome, &loop);
    // A task that never suspended has already called quit, which does nothing to a loop that is
    // not running; exec would then wait forever.
    if (!outcome->done) {
        loop.exec();
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return outcome->value;
}

// What the parse itself costs, whatever else the machine runs meanwhile.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Takes a copy, so the caller's order stays. For an even count this is the upper middle value: of
// four, index 2, the third smallest. The list must not be empty, which main ensures by running at
// least one round.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The rounds and their figures.
int measure(const ApacheServer& server, int rounds, qint64 downloadBytes);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, and the lower bound turns that into one round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    // BENCH_MIB counts mebibytes: 64 gives 64 * 1,048,576 = 67,108,864 bytes. Unset, unreadable or
    // not positive means 1 GiB. The qint64 factor keeps the product from overflowing an int.
    const qint64 downloadBytes = qEnvironmentVariableIntValue("BENCH_MIB") > 0 ? qEnvironmentVariableIntValue("BENCH_MIB") * (qint64(1) << 20)
                                                                               : (qint64(1) << 30);
    ApacheServer server({{QStringLiteral("ann"), password}});
    if (!server.isRunning()) {
        std::fprintf(stderr, "apache: %s\n", qPrintable(server.failure()));
        return 1;
    }
    // Every failure comes back here, so the server is ended on the way out; an exception leaving
    // main would end the program without ending it.
    try {
        return measure(server, rounds, downloadBytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "failed\n");
    }
    return 1;
}

namespace {

// Fills the server's folder, then lets curl and the client do the same work in every round and
// prints the medians. Answers 1 when a listing does not have 10,000 entries; a failing curl or
// client leaves by exception, which main reports.
int measure(const ApacheServer& server, int rounds, qint64 downloadBytes)
{
    QDir dav(server.davFolder());
    dav.mkpath(QStringLiteral("big"));
    QFile::setPermissions(dav.filePath(QStringLiteral("big")), QFileDevice::Permissions(0x7777));
    for (int i = 0; i < 10000; ++i) {
        QFile f(dav.filePath(QStringLiteral("big/Episode %1 of the long series.mp4").arg(i)));
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    {
        QFile f(dav.filePath(QStringLiteral("movie.mkv")));
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        // Computed bytes vary through the block without the cost of a random generator.
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i] = char((i * 2654435761u) >> 13);
        }
        // Writes whole blocks of 1 MiB. Both sources of downloadBytes are multiples of that, so
        // the file has exactly the size that the entry below states.
        for (qint64 written = 0; written < downloadBytes; written += block.size()) {
            f.write(block);
        }
    }
    // Must come before the first request, as the server's certificate is issued by the test
    // authority.
    WebDAVClient::setCertificateAuthoritiesForTesting(TestCertificates::shared().authority());
    const WebDAVClient client(WebDAVConnection(QUuid::createUuid(), QString(), server.origin() + QStringLiteral("/basic/"),
                                               QStringLiteral("ann"), password));
    const QUrl big(server.origin() + QStringLiteral("/basic/big/"));
    const QByteArray propfind =
        R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getcontentlength/></d:prop></d:propfind>)";

    std::vector<double> parse, parseCpu, list, curlList, download, curlDownload;
    QByteArray body;
    for (int round = 0; round < rounds; ++round) {
        double seconds = 0;
        // The same request body as the client sends. The answer is kept and parsed below, so the
        // parse time contains no network.
        body = curl({QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 1"),
                     QStringLiteral("--data-binary"), QString::fromUtf8(propfind), big.toString()},
                    &seconds);
        curlList.push_back(seconds);

        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuSeconds();
        const auto entries = WebDAVListing::parse(body, big);
        parse.push_back(timer.nsecsElapsed() / 1e9);
        parseCpu.push_back(threadCpuSeconds() - cpuBefore);
        // A Depth: 1 answer describes the folder itself too; the parser leaves it out, hence
        // 10,000 and not 10,001.
        if (entries.size() != 10000) {
            std::fprintf(stderr, "listing has %lld entries\n", qlonglong(entries.size()));
            return 1;
        }
        timer.restart();
        const auto listed = *runLoop(client.list(big));
        list.push_back(timer.nsecsElapsed() / 1e9);
        if (listed.size() != 10000) {
            return 1;
        }

        // Both downloads go to this one directory and so to the same disk. It is removed with its
        // contents at the end of the round.
        QTemporaryDir target(QDir::currentPath() + QStringLiteral("/webdav-bench-XXXXXX"));
        curl({QStringLiteral("-o"), target.filePath(QStringLiteral("curl.mkv")), server.origin() + QStringLiteral("/basic/movie.mkv")},
             &seconds);
        curlDownload.push_back(seconds);
        // Removed before the client starts, so the disk holds one copy of the movie at a time.
        QFile::remove(target.filePath(QStringLiteral("curl.mkv")));
        timer.restart();
        runLoop(client.download(WebDAVEntry{QUrl(server.origin() + QStringLiteral("/basic/movie.mkv")), QStringLiteral("movie.mkv"),
                                            false, downloadBytes},
                                target.filePath(QStringLiteral("client.mkv"))));
        download.push_back(timer.nsecsElapsed() / 1e9);
    }
    const double mib = double(downloadBytes) / (1 << 20);
    std::printf("listing of 10,000 entries (%lld bytes), median of %d rounds:\n", qlonglong(body.size()), rounds);
    std::printf("  parse %.1f ms (goal <= 200 ms), of which %.1f ms on the CPU; client list() %.1f ms; curl PROPFIND %.1f ms\n",
                median(parse) * 1e3, median(parseCpu) * 1e3,
                median(list) * 1e3, median(curlList) * 1e3);
    std::printf("download of %.0f MiB, median of %d rounds:\n", mib, rounds);
    // The ratio is curl's time over the client's, which equals client throughput over curl's: 2.0
    // s against 2.5 s gives 0.8 and misses the goal.
    std::printf("  client %.2f s (%.0f MiB/s); curl %.2f s (%.0f MiB/s); ratio %.2f (goal >= 0.9)\n", median(download),
                mib / median(download), median(curlDownload), mib / median(curlDownload), median(curlDownload) / median(download));
    return 0;
}

} // namespace
