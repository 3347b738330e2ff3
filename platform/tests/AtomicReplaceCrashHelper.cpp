// Replaces a file atomically and stops inside the write of the new content, says so on standard
// output and waits to be killed. Used by the real-crash test.
//   atomic_replace_crash_helper <path>
// A file size limit makes the kernel refuse the write past its first bytes with SIGXFSZ; the
// handler stops the process right there, its temporary file half written.

#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void stopInsideTheWrite(int)
{
    static const char reached[] = "writing\n";
    [[maybe_unused]] const ssize_t said = ::write(STDOUT_FILENO, reached, sizeof(reached) - 1);
    for (;;) {
        ::pause(); // until SIGKILL
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = stopInsideTheWrite;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGXFSZ, &action, nullptr) != 0) {
        return 2;
    }
    const struct rlimit limit {16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 2;
    }
    const std::error_code error = quorvel::atomicReplace(QString::fromLocal8Bit(argv[1]), QByteArray(4096, 'n'));
    std::printf("finished %s\n", error ? error.message().c_str() : "without error");
    return 1;
}
