/*
 * Measures how long the GUI thread takes to reach a posted event and samples its stack while it is
 * late. The Probe object belongs to the GUI thread, so event() runs there, while run() loops on a
 * second thread: it posts, waits under m_mutex for m_handled, samples once the wait is long, then
 * writes to the file. The stacks come from a SIGPROF handler running on the GUI thread, which
 * hands them over through one global buffer and its atomic flag.
 */
#include "engine/GuiStallProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QObject>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

using namespace std::chrono_literals;

// The GUI thread's time on a CPU and waiting for one, in seconds (/proc's schedstat).
struct Schedule {
    double running = 0;
    double waiting = 0;
};

Schedule scheduleOf(const QByteArray& statPath)
{
    Schedule schedule;
    if (std::FILE* stat = std::fopen(statPath.constData(), "r")) {
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        // Both fields are in nanoseconds. If the file cannot be read or parsed, both times stay
        // zero, so zeros in a stall line can also mean there was no reading.
        if (std::fscanf(stat, "%llu %llu", &running, &waiting) == 2) {
            schedule = {double(running) / 1e9, double(waiting) / 1e9};
        }
        std::fclose(stat);
    }
    return schedule;
}

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// In seconds. A wait between the two limits, say 12 ms, is sampled, but its stacks are dropped
// without a stall line.
constexpr double sampleAfter = 0.008;
constexpr double reportFrom = 0.016;
constexpr int stackDepth = 32;

// The GUI thread's stack, written by the signal handler while the probe thread waits for it.
struct StackSample {
    // False from the request until the handler has written the frames; the probe thread reads them
    // only while it is true. It starts true so that the first request can go out.
    std::atomic<bool> ready{true};
    int depth = 0;
    void* frames[stackDepth] = {};
};
StackSample stackSample;

void takeSample(int)
{
    // The signal can land between a failed system call and the code that looks at errno, so the
    // interrupted thread must find its value unchanged.
    const int saved = errno;
    stackSample.depth = backtrace(stackSample.frames, stackDepth);
    // The release pairs with the acquire loads in the probe thread, so depth and frames are
    // visible there once it sees true.
    stackSample.ready.store(true, std::memory_order_release);
    errno = saved;
}

std::string frameName(void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) {
        return "?";
    }
    char text[64];
    // Relative to the module's load address, so it does not depend on where the module was mapped:
    // 0x7f0000001234 in a module loaded at 0x7f0000000000 gives "+0x1234".
    std::snprintf(text, sizeof text, "+0x%lx",
                  static_cast<unsigned long>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName().toStdString() + text;
}

class Probe final : public QObject {
public:
    // Must run on the thread to be measured: pthread_self() and gettid() take the caller's ids,
    // and the object's thread affinity decides where the posted events are handled.
    explicit Probe(std::FILE* out)
        : m_out(out)
        , m_gui(pthread_self())
        , m_schedstat("/proc/self/task/" + QByteArray::number(qlonglong(gettid())) + "/schedstat")
        , m_type(QEvent::Type(QEvent::registerEventType()))
    {
        // The unwinder is loaded on the first backtrace: here, not in the signal handler.
        void* warm[2];
        backtrace(warm, 2);
        struct sigaction action {};
        action.sa_handler = takeSample;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPROF, &action, nullptr);
        // Started in the body, not in the initialiser list: the mutex, the condition and the flags
        // are declared after m_thread and must exist before run() uses them.
        m_thread = std::thread(&Probe::run, this);
    }
    ~Probe() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        // Joined before the file is closed, because run() may still be writing to it. An unhandled
        // event cannot hold this up, as the wait loop also ends on m_quit.
        m_thread.join();
        std::fclose(m_out);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != m_type) {
            return QObject::event(event);
        }
        {
            std::lock_guard lock(m_mutex);
            m_handled = true;
        }
        m_changed.notify_all();
        return true;
    }

private:
    void run()
    {
        double second = monotonicSeconds();
        double longest = 0;
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            // Cleared under the lock and before the post, so the answer to this event cannot be
            // overwritten by the reset.
            m_handled = false;
            const Schedule before = scheduleOf(m_schedstat);
            const double posted = monotonicSeconds();
            QCoreApplication::postEvent(this, new QEvent(m_type));
            std::map<std::vector<void*>, int> stacks;
            while (!m_handled && !m_quit) {
                if (monotonicSeconds() - posted < sampleAfter) {
                    m_changed.wait_for(lock, 1ms);
                    continue;
                }
                // event() needs this mutex; holding it while sampling would stall the very thread
                // being timed.
                lock.unlock();
                sample(stacks);
                lock.lock();
                m_changed.wait_for(lock, 2ms);
            }
            const double waited = monotonicSeconds() - posted;
            lock.unlock();
            longest = std::max(longest, waited);
            if (waited >= reportFrom) {
                // A sample asked for while the thread could not take it (blocked in the kernel,
                // or not running) comes as it goes on: where it resumed.
                lateSample(stacks);
                // For a 40 ms wait in which running grew by 10 ms and waiting by 5 ms, the line
                // ends in "40.0 10.0 5.0", leaving 25 ms blocked.
                const Schedule after = scheduleOf(m_schedstat);
                std::fprintf(m_out, "stall %.3f %.1f %.1f %.1f\n", posted, waited * 1e3,
                             (after.running - before.running) * 1e3, (after.waiting - before.waiting) * 1e3);
                for (const auto& [frames, count] : stacks) {
                    std::fprintf(m_out, "  %d", count);
                    for (void* frame : frames) {
                        std::fprintf(m_out, " %s", frameName(frame).c_str());
                    }
                    std::fprintf(m_out, "\n");
                }
            }
            // The line carries the time its window began, and the window closes with the first
            // probe posted at least a second later. That probe's own wait still counts in the
            // window being closed.
            if (posted - second >= 1) {
                std::fprintf(m_out, "%.3f %.1f\n", second, longest * 1e3);
                std::fflush(m_out);
                second = posted;
                longest = 0;
            }
            std::this_thread::sleep_for(2ms);
            lock.lock();
        }
    }

    // One sample of the GUI thread's stack, unless the last one is still to come.
    void sample(std::map<std::vector<void*>, int>& stacks)
    {
        if (!stackSample.ready.load(std::memory_order_acquire)) {
            return;
        }
        stackSample.ready.store(false, std::memory_order_relaxed);
        m_signalled = true;
        pthread_kill(m_gui, SIGPROF);
        // Waits about 5 ms at least before giving up. The flag then stays false and m_signalled
        // true, which leaves the answer for lateSample().
        for (int i = 0; i < 50 && !stackSample.ready.load(std::memory_order_acquire); ++i) {
            std::this_thread::sleep_for(100us);
        }
        if (stackSample.ready.load(std::memory_order_acquire)) {
            m_signalled = false;
            // The handler's own frame and the signal return are not the GUI thread's work.
            const int first = std::min(2, stackSample.depth);
            ++stacks[std::vector<void*>(stackSample.frames + first, stackSample.frames + stackSample.depth)];
        }
    }

    void lateSample(std::map<std::vector<void*>, int>& stacks)
    {
        if (!m_signalled) {
            return;
        }
        // Up to 200 sleeps of 100 µs, so 20 ms or somewhat more, for a thread that may only now be
        // running again.
        for (int i = 0; i < 200 && !stackSample.ready.load(std::memory_order_acquire); ++i) {
            std::this_thread::sleep_for(100us);
        }
        if (stackSample.ready.load(std::memory_order_acquire)) {
            m_signalled = false;
            const int first = std::min(2, stackSample.depth);
            ++stacks[std::vector<void*>(stackSample.frames + first, stackSample.frames + stackSample.depth)];
        }
    }

    std::FILE* m_out;
    pthread_t m_gui;
    QByteArray m_schedstat;
    // A sample was asked for and has not been taken in yet.
    bool m_signalled = false;
    QEvent::Type m_type;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_handled = false;
    bool m_quit = false;
};

} // namespace

void GuiStallProbe::startIfAsked()
{
    static bool asked = false;
    if (asked || !QCoreApplication::instance()) {
        return;
    }
    // Set before the variable is read, so a call that finds no file name or cannot open the file
    // also uses up the one attempt. A call made before the application object exists does not.
    asked = true;
    const QByteArray path = qgetenv("QUORVEL_BENCH_GUI_STALLS");
    if (path.isEmpty()) {
        return;
    }
    std::FILE* out = std::fopen(path.constData(), "a");
    if (!out) {
        return;
    }
    auto* probe = new Probe(out);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, probe, [probe] { delete probe; });
}

} // namespace quorvel
