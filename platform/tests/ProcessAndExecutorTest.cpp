/*
 * Runs real child processes, a serial executor and a file writer that merges waiting writes, and
 * checks order, exit results and clean-up. Child processes are watched through their output, their
 * exit result and /proc, the last because grandchildren are not ours to wait for. Asynchronous
 * results are fetched by test::runTask, conditions that take time by test::waitUntil. Several
 * tests first wait for a sign that the other side has reached a certain point, and their meaning
 * depends on that order.
 */
#include "platform/Cancellation.h"
#include "platform/ChildProcess.h"
#include "platform/SerialExecutor.h"
#include "platform/AtomicFile.h"
#include "platform/SerialFileWriter.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Whether a process is gone (or a zombie nobody reaps, which counts as gone).
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    // The name stands in parentheses and may hold some itself, so the last one ends it. In "12 (a)
    // b) Z 1" the state is two characters after that, at close + 2.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// One process as /proc shows it; the start time tells it from a later one with the same id.
struct ProcessEntry {
    qint64 pid = 0;
    QByteArray name;
    char state = 0;
    qint64 parent = 0;
    // Kept as the text from /proc, as it is only compared for equality.
    QByteArray started;
};

// Gives nullopt when the process has gone and also when the line does not have the expected shape,
// so callers treat both as no such process.
std::optional<ProcessEntry> processEntry(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = stat.readAll();
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open) {
        return std::nullopt;
    }
    // After the name: state, parent, ... the start time is the 22nd field of the line.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20) {
        return std::nullopt;
    }
    return ProcessEntry{pid, text.mid(open + 1, close - open - 1), fields[0].at(0), fields[1].toLongLong(), fields[19]};
}

// Whether that very process still runs (a zombie nobody reaps counts as gone).
bool stillRunning(const ProcessEntry& process)
{
    const auto now = processEntry(process.pid);
    return now && now->started == process.started && now->state != 'Z';
}

// The children that the process's main thread started.
std::vector<ProcessEntry> childrenOf(qint64 parent)
{
    std::vector<ProcessEntry> found;
    // The kernel keeps this list per thread, and the path names the thread whose id equals the
    // process id.
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
    if (list.open(QIODevice::ReadOnly)) {
        // The list ends with a space, so the last piece is empty and converts to 0; there is no
        // /proc/0, and processEntry drops it. Children that end between the two reads are dropped
        // the same way.
        for (const QByteArray& pid : list.readAll().split(' ')) {
            if (const auto entry = processEntry(pid.toLongLong()); entry && entry->state != 'Z') {
                found.push_back(*entry);
            }
        }
    }
    return found;
}

// Checks `done` every 10 ms, asleep in between: the processes watched share the one CPU.
bool pollUntil(const std::function<bool()>& done)
{
    return test::waitUntil([&] {
        QThread::msleep(10);
        return done();
    });
}

// Unlike a missing file's error, an unreadable file simply gives no bytes here, so use it only
// where some content is expected.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ChildProcess, ExactEnvironmentArgumentsAndStdout)
{
    QTemporaryDir dir;
    ChildProcess child;
    child.setProgram("/usr/bin/env");
    // After the script, "sh" becomes $0 and "ignored" becomes $1. The script's text reaches the
    // shell unexpanded, so $HOME is looked up in the child's environment and not in ours.
    child.setArguments({"--", "/bin/sh", "-c", "env; pwd; printf \"a b;$HOME\\n\"", "sh", "ignored"});
    // The list is the child's whole environment, not an addition to ours. "EMPTY=" must arrive as
    // a variable that is set but has no value.
    child.setEnvironment({"ONLY=this", "EMPTY=", "PATH=/usr/bin:/bin"});
    child.setWorkingDirectory(dir.path());
    ASSERT_TRUE(child.start()) << child.errorString().toStdString();
    child.closeStandardInput();
    auto task = test::runTask(child.waitForExit());
    ASSERT_TRUE(task);
    EXPECT_EQ(*task, (ChildProcess::Exit{0, false}));

    QList<QByteArray> lines;
    // The output is read only after the exit: what the child wrote stays readable once it has
    // ended.
    while (auto line = child.readLine()) {
        lines.append(*line);
    }
    // sh adds PWD, SHLVL and "_" of its own; nothing of ours leaks in.
    QList<QByteArray> ours;
    for (const QByteArray& line : lines) {
        if (line.contains('=') && !line.startsWith("PWD=") && !line.startsWith("SHLVL=") && !line.startsWith("_=")) {
            ours.append(line);
        }
    }
    // env prints in no promised order, so the lines are sorted before the comparison.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (QList<QByteArray>{"EMPTY=", "ONLY=this", "PATH=/usr/bin:/bin"}));
    EXPECT_TRUE(lines.contains(QFile::encodeName(dir.path())));
    EXPECT_EQ(lines.last(), "a b;"); // $HOME is unset in the child
}

TEST(ChildProcess, ArgumentsAreNeverShellText)
{
    ChildProcess child;
    child.setProgram("/bin/echo");
    // echo joins its arguments with single spaces, so the expected line shows each one arriving
    // unchanged. A shell in between would have run the first and third and split at the semicolon.
    child.setArguments({"$(echo injected)", "; rm -rf /", "`x`"});
    child.setEnvironment({});
    ASSERT_TRUE(child.start());
    auto task = test::runTask(child.waitForExit());
    ASSERT_TRUE(task);
    EXPECT_EQ(child.readAllStandardOutput(), "$(echo injected) ; rm -rf / `x`\n");
}

TEST(ChildProcess, StdinLinesAndReadingWithoutBlocking)
{
    ChildProcess child;
    child.setProgram("/bin/cat");
    child.setEnvironment({});
    ASSERT_TRUE(child.start());
    EXPECT_EQ(child.readLine(), std::nullopt); // nothing yet, and no wait for it
    ASSERT_TRUE(child.write("{\"operation\":\"inspect\"}\npartial"));
    // The check itself takes the first complete line out of the buffer, so the next readLine sees
    // only the rest. isRunning ends the wait early should cat die.
    ASSERT_TRUE(test::waitUntil([&] { return child.readLine().has_value() || !child.isRunning(); }));
    EXPECT_EQ(child.readLine(), std::nullopt); // "partial" has no line feed yet
    // cat ends only at the end of its input; without this the wait below would not finish.
    child.closeStandardInput();
    auto task = test::runTask(child.waitForExit());
    ASSERT_TRUE(task);
    // readLine held the unfinished text back but did not lose it: the unread rest comes out here
    // without a line feed.
    EXPECT_EQ(child.readAllStandardOutput(), "partial");
}

TEST(ChildProcess, StartFailuresAndStandardOutputFile)
{
    ChildProcess missing;
    missing.setProgram("/nonexistent/program");
    EXPECT_FALSE(missing.start());
    EXPECT_FALSE(missing.errorString().isEmpty());
    EXPECT_FALSE(missing.isRunning());
    // After a failed start there is no exit to wait for, so the wait has to finish by itself with
    // nullopt.
    auto task = test::runTask(missing.waitForExit());
    ASSERT_TRUE(task);
    EXPECT_EQ(*task, std::nullopt);

    QTemporaryDir dir;
    ChildProcess child;
    child.setProgram("/bin/sh");
    child.setArguments({"-c", "echo out; echo err >&2; exit 3"});
    child.setEnvironment({});
    // Only standard output goes into the file. Standard error was not asked for, so "err" must
    // appear neither there nor in the child's error buffer.
    child.setStandardOutputFile(dir.filePath("events.jsonl"));
    ASSERT_TRUE(child.start());
    auto exitTask = test::runTask(child.waitForExit());
    ASSERT_TRUE(exitTask);
    EXPECT_EQ(*exitTask, (ChildProcess::Exit{3, false}));
    QFile file(dir.filePath("events.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "out\n");
    EXPECT_EQ(child.readAllStandardError(), ""); // discarded
}

TEST(ChildProcess, StandardOutputIntoTheDescriptorGiven)
{
    // The child writes into the file the caller opened, even once its name leads elsewhere.
    QTemporaryDir dir;
    const QByteArray opened = QFile::encodeName(dir.filePath("events.jsonl"));
    const int descriptor = ::open(opened.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    ASSERT_GE(descriptor, 0);
    // The opened file gets a new name, and the old name becomes a link to a file that does not
    // exist. If the child's output were opened again by name, it would go through the link and
    // create elsewhere.txt, which the last check would notice.
    ASSERT_TRUE(QFile::rename(dir.filePath("events.jsonl"), dir.filePath("kept.jsonl")));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.txt"), dir.filePath("events.jsonl")));
    ChildProcess child;
    child.setProgram("/bin/sh");
    child.setArguments({"-c", "echo out"});
    child.setEnvironment({});
    child.setStandardOutputDescriptor(descriptor);
    // By the time start returns the child has its own copy of the descriptor, so closing ours
    // right after does not cut off the output.
    ASSERT_TRUE(child.start());
    ::close(descriptor);
    auto exitTask = test::runTask(child.waitForExit());
    ASSERT_TRUE(exitTask);
    QFile kept(dir.filePath("kept.jsonl"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "out\n");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere.txt")));
}

TEST(ChildProcess, TermThenKillAfterGrace)
{
    // A child that ignores SIGTERM is killed once the grace period is over.
    ChildProcess stubborn;
    stubborn.setProgram("/bin/sh");
    // "ready" is printed after the trap is set. Waiting for that line keeps the SIGTERM from
    // arriving while the shell would still obey it.
    stubborn.setArguments({"-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"});
    stubborn.setEnvironment({"PATH=/usr/bin:/bin"});
    ASSERT_TRUE(stubborn.start());
    ASSERT_TRUE(test::waitUntil([&] { return stubborn.readLine().has_value(); }));
    stubborn.terminate(300ms);
    auto task = test::runTask(stubborn.waitForExit());
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->has_value());
    // crashed means ended by a signal. As the shell ignores SIGTERM and its loop has no end, that
    // signal must be the kill that follows the 300 ms.
    EXPECT_TRUE((*task)->crashed);

    // One that honours SIGTERM ends by it, well before its long grace period.
    ChildProcess polite;
    polite.setProgram("/bin/sleep");
    polite.setArguments({"30"});
    polite.setEnvironment({});
    ASSERT_TRUE(polite.start());
    QElapsedTimer clock;
    clock.start();
    // The grace period is twice the sleep's 30 seconds. An end by signal in under 30 seconds
    // therefore comes from SIGTERM, neither from the kill nor from the sleep running out.
    polite.terminate(60s);
    auto politeTask = test::runTask(polite.waitForExit());
    ASSERT_TRUE(politeTask);
    EXPECT_TRUE((*politeTask)->crashed);
    EXPECT_LT(clock.elapsed(), 30000);
}

TEST(ChildProcess, OwnProcessGroupTakesTheGrandchildrenAlong)
{
    for (const bool ownGroup : {true, false}) {
        ChildProcess child;
        child.setProgram("/bin/sh");
        // The shell starts sleep in the background, prints its id and waits for it, so the test
        // learns the id of a process it did not start itself.
        child.setArguments({"-c", "sleep 30 & echo $!; wait"});
        child.setEnvironment({"PATH=/usr/bin:/bin"});
        child.setOwnProcessGroup(ownGroup);
        ASSERT_TRUE(child.start());
        std::optional<QByteArray> line;
        ASSERT_TRUE(test::waitUntil([&] { return (line = child.readLine()).has_value(); }));
        const qint64 grandchild = line->toLongLong();
        ASSERT_GT(grandchild, 0);
        // A process leads its own group exactly when the group id equals its process id; a child
        // without its own group stays in the one it inherited.
        EXPECT_EQ(::getpgid(pid_t(child.processId())) == pid_t(child.processId()), ownGroup);
        child.terminate(5s);
        auto task = test::runTask(child.waitForExit());
        ASSERT_TRUE(task);
        if (ownGroup) {
            // The wait above covers only the shell. Its child gets the signal separately and may
            // take a moment longer to go, so this polls.
            EXPECT_TRUE(test::waitUntil([&] { return processGone(grandchild); }));
        } else {
            // Only the shell was signalled: its child lives on.
            EXPECT_FALSE(processGone(grandchild));
            ::kill(pid_t(grandchild), SIGKILL);
        }
    }
}

TEST(ChildProcess, DestroyingKillsTheChildAndEndsTheWait)
{
    auto child = std::make_unique<ChildProcess>();
    child->setProgram("/bin/sleep");
    child->setArguments({"30"});
    child->setEnvironment({});
    ASSERT_TRUE(child->start());
    // The id is read now because the object no longer exists when it is checked.
    const qint64 pid = child->processId();
    // The wait begins before the object is destroyed and must outlive it: it still delivers the
    // exit, and does not hang or touch the destroyed object.
    auto waiting = child->waitForExit();
    child.reset();
    auto task = test::runTask(std::move(waiting));
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->has_value());
    EXPECT_TRUE((*task)->crashed);
    // Checked once without polling: when the wait has ended, the process must already be gone.
    EXPECT_TRUE(processGone(pid));
}

// The application killed outright (SIGKILL, a crash) while an export's ffmpeg runs on its own and
// the site script, leading its own group, runs ffmpeg in turn: none of them is left.
TEST(ChildProcess, NoChildOutlivesAKilledParent)
{
    QTemporaryDir dir;
    const QString clip = test::MediaFixtures::ffmpeg(dir.filePath("tone.wav"), {"-f", "lavfi", "-i", "sine=duration=10"});
    ASSERT_FALSE(clip.isEmpty());
    // Hours of sound made of that clip, so that every ffmpeg is still busy when the kill comes.
    QByteArray list = "ffconcat version 1.0\n";
    // 3000 entries of 10 seconds make 30000 seconds, a little over eight hours of sound from one
    // small file.
    for (int i = 0; i < 3000; ++i) {
        list += "file tone.wav\n";
    }
    QFile listFile(dir.filePath("long.ffconcat"));
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly) && listFile.write(list) == list.size());
    // Closing flushes the list, so the processes started later read all of it.
    listFile.close();
    ASSERT_TRUE(QDir(dir.path()).mkpath("export") && QDir(dir.path()).mkpath("script"));

    const QString resources = test::resourcesDir();
    const QString ffmpeg = resources + "/AudioExportRuntime/x86_64/bin/ffmpeg";
    const QString python = resources + "/DownloadRuntime/x86_64/python/bin/python3.13";
    const QString script = resources + "/DownloadRuntime/sitegrab.py";
    for (const QString& path : {ffmpeg, python, script}) {
        ASSERT_TRUE(QFileInfo(path).isFile()) << "missing " << path.toStdString() << " (QUORVEL_RESOURCES_DIR)";
    }
    // Two processes are described, the encoder first and the script second; the ids are expected
    // back in the same order, so watched[1] below is the script. The script reads its request as
    // one line of JSON, which is why a line feed is added.
    const QJsonArray recipe{
        QJsonObject{{"program", ffmpeg},
                    // At the pace of playback, so that it leaves the one CPU to the others.
                    {"arguments", QJsonArray{"-nostdin", "-y", "-v", "error", "-re", "-i", listFile.fileName(), "-vn",
                                             "-c:a", "aac", dir.filePath("export/media.m4a")}},
                    {"directory", dir.filePath("export")}},
        QJsonObject{{"program", python},
                    {"arguments", QJsonArray{"-I", "-B", "-u", script}},
                    {"input", QString::fromUtf8(QJsonDocument(QJsonObject{{"operation", "export_audio"},
                                                                          {"url", listFile.fileName()}})
                                                    .toJson(QJsonDocument::Compact))
                                  + "\n"},
                    {"directory", dir.filePath("script")},
                    {"ownGroup", true}},
    };
    ChildProcess parent;
    // This helper plays the application: it starts the children from the recipe, passed as one
    // JSON argument, so that it can be killed without ending the test itself.
    parent.setProgram(CHILD_PROCESS_PARENT);
    parent.setArguments({QString::fromUtf8(QJsonDocument(recipe).toJson(QJsonDocument::Compact))});
    parent.setEnvironment({});
    // Standard error is kept only to explain a helper that ended before it printed the ids.
    parent.setStandardErrorCaptured(true);
    ASSERT_TRUE(parent.start()) << parent.errorString().toStdString();
    std::optional<QByteArray> line;
    ASSERT_TRUE(pollUntil([&] { return (line = parent.readLine()).has_value() || !parent.isRunning(); }))
        << "the helper never started its children";
    ASSERT_TRUE(line) << "the helper ended: " << parent.readAllStandardError().toStdString();
    const QList<QByteArray> pids = line->split(' ');
    ASSERT_EQ(pids.size(), 2) << line->toStdString();

    std::vector<ProcessEntry> watched;
    for (const QByteArray& pid : pids) {
        // The entries are recorded while the processes surely run. Their start times are what
        // later tells them from other processes that get the same ids.
        const auto entry = processEntry(pid.toLongLong());
        ASSERT_TRUE(entry && stillRunning(*entry)) << "child " << pid.toStdString() << " ended early";
        watched.push_back(*entry);
    }
    // The script's own ffmpeg, once its probe is done.
    std::optional<ProcessEntry> grandchild;
    ASSERT_TRUE(pollUntil([&] {
        for (const ProcessEntry& child : childrenOf(watched[1].pid)) {
            // The script may run other children first, so the name is compared and the search
            // repeated until ffmpeg shows up or the script has ended.
            if (child.name == "ffmpeg") {
                grandchild = child;
            }
        }
        return grandchild.has_value() || !stillRunning(watched[1]);
    })) << "the site script never started ffmpeg; its children:" << [&] {
        // This message is put together only if the wait failed, and lists the children as they are
        // at that moment.
        std::string names;
        for (const ProcessEntry& child : childrenOf(watched[1].pid)) {
            names += " " + child.name.toStdString() + " (state " + child.state + ")";
        }
        return names;
    }();
    ASSERT_TRUE(grandchild) << "the site script ended before it started ffmpeg";
    watched.push_back(*grandchild);

    // SIGKILL cannot be caught, so no destructor or handler of the parent runs; the children's end
    // has to come from something already in place before.
    ASSERT_EQ(::kill(pid_t(parent.processId()), SIGKILL), 0);
    auto exitTask = test::runTask(parent.waitForExit());
    ASSERT_TRUE(exitTask);
    const auto survivors = [&] {
        std::string names;
        for (const ProcessEntry& process : watched) {
            if (stillRunning(process)) {
                const auto now = processEntry(process.pid);
                // The present parent is named because an orphan is handed to another process,
                // which helps to see how a survivor was left behind.
                names += " " + process.name.toStdString() + " (pid " + std::to_string(process.pid) + ", parent now "
                         + std::to_string(now ? now->parent : 0) + ")";
            }
        }
        return names;
    };
    // The result is stored and checked at the very end, so that survivors are first noted in left
    // and then killed. An ASSERT here would leave the test with ffmpeg still running for hours.
    const bool allGone = pollUntil([&] { return survivors().empty(); });
    const std::string left = survivors();
    for (const ProcessEntry& process : watched) {
        if (stillRunning(process)) {
            ::kill(pid_t(process.pid), SIGKILL);
        }
    }
    EXPECT_TRUE(allGone) << "still running after the application was killed:" << left;
}

TEST(SerialExecutor, RunsOneAtATimeInOrderAndPassesErrorsOn)
{
    SerialExecutor executor("test-actor");
    // The counters are atomic so that they stay reliable even if jobs did overlap. order is a
    // plain list: it depends on the jobs running one by one and is read only after their futures
    // have been awaited.
    std::atomic<int> running = 0;
    std::atomic<int> overlap = 0;
    QList<int> order;
    QList<QFuture<int>> futures;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value, because the loop has moved on or ended by the time a job runs.
        futures.append(executor.run([&, i] {
            if (++running > 1) {
                ++overlap;
            }
            EXPECT_TRUE(executor.isCurrent());
            order.append(i);
            // Staying inside the job for a while gives a second job, if one could run, time to
            // raise running to 2.
            QThread::usleep(200);
            --running;
            return i * i;
        }));
    }
    // The return type is spelled out because the lambda only throws; it makes the future carry an
    // int. The job queued after it shows that an exception does not stop the executor.
    auto failing = executor.run([]() -> int { throw CancelledError(); });
    auto voidCall = executor.run([] {});
    EXPECT_FALSE(executor.isCurrent());

    auto task = test::runTask([&]() -> QCoro::Task<int> {
        int sum = 0;
        for (auto& future : futures) {
            sum += co_await future;
        }
        co_await voidCall;
        try {
            // The exception thrown on the executor appears here, at the await. The sign is turned
            // only in this handler, so the final value shows both that all results came in and
            // that the error arrived with its own type.
            co_await failing;
        } catch (const CancelledError&) {
            sum = -sum;
        }
        co_return sum;
    }());
    ASSERT_TRUE(task);
    // The squares from 0 to 19 add up to 19 * 20 * 39 / 6 = 2470, negated by the handler.
    EXPECT_EQ(*task, -2470);
    EXPECT_EQ(overlap, 0);
    QList<int> expected;
    for (int i = 0; i < 20; ++i) {
        expected.append(i);
    }
    EXPECT_EQ(order, expected);
}

// A file's rewrites run in the order they were asked for; one asked for while another waits
// its turn joins it and only the newest bytes are written; a failure, the encoder's own
// exception included, comes out of the future, and the file keeps what it held.
TEST(SerialFileWriter, WritesInOrderTheNewestOfWhatWaitedAndPassesFailuresOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.json");
    SerialFileWriter writer(path, "journal writer");
    std::mutex mutex;
    QList<QByteArray> written;
    // A shared future can be waited on by each call of the replaced writer; once released it stays
    // so, and later writes pass straight through.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writing = false;
    writer.setWriterForTesting([&](const QString& target, const QByteArray& bytes) -> std::error_code {
        writing = true;
        released.wait(); // the first rewrite holds the writer until the test lets it go
        // Fails before the file or the list is touched, so a failed write leaves no trace in
        // either.
        if (bytes == "bad") {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        std::lock_guard lock(mutex);
        written.append(bytes);
        return atomicReplace(target, bytes);
    });
    // write takes a function that yields the bytes, not the bytes themselves; this wraps a text in
    // one.
    const auto bytes = [](const char* text) { return [text] { return QByteArray(text); }; };

    QFuture<void> first = writer.write(bytes("one"));
    // The first write must be under way before the next is asked for. Otherwise "one" could still
    // be waiting, be joined by the later ones and never be written.
    ASSERT_TRUE(test::waitUntil([&] { return writing.load(); }));
    QFuture<void> second = writer.write(bytes("two"));
    QFuture<void> third = writer.write(bytes("three"));
    // Asked for while all three are pending, so it cannot be finished until the writer is
    // released.
    QFuture<void> all = writer.written();
    EXPECT_FALSE(all.isFinished());
    release.set_value();
    auto task = test::runTask([&]() -> QCoro::Task<void> {
        co_await all;
        co_await first;
        // The second future finishes as well, although its own bytes are never written: it is
        // settled by the write that took its place.
        co_await second;
        co_await third;
    }());
    EXPECT_TRUE(task);
    // "one" was being written, "two" waited, and "three" joined it with newer bytes, so two writes
    // happen for three requests.
    EXPECT_EQ(written, QList<QByteArray>({"one", "three"}));
    EXPECT_EQ(contentsOf(path), "three");

    // An error code from the writer comes out as std::system_error, while an exception from the
    // encoder keeps its own type.
    EXPECT_THROW(SerialFileWriter::wait(writer.write(bytes("bad"))), std::system_error);
    EXPECT_THROW(SerialFileWriter::wait(writer.write([]() -> QByteArray { throw std::runtime_error("encoder"); })),
                 std::runtime_error);
    EXPECT_EQ(contentsOf(path), "three");
    // Neither failure added an entry: "bad" returned early, and the failing encoder produced no
    // bytes to write.
    EXPECT_EQ(written.size(), 2);
}
