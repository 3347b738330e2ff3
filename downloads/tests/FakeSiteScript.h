#pragma once
// A fake Python runtime for the engine's tests: "python3.13" is a shell script that records its
// arguments, its initial environment and its standard input in the work folder, then runs
// "scenario.sh" from the runtime folder, which writes event lines and picks the exit status.

#include <QDir>
#include <QFile>
#include <QString>

namespace quorvel::test {

inline void writeExecutable(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

class FakeRuntime {
public:
    explicit FakeRuntime(const QString& root) : m_root(root)
    {
        writeExecutable(m_root + "/x86_64/python/bin/python3.13",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$@\" > argv.txt\n"
                        "tr '\\000' '\\n' < /proc/$$/environ > environment.txt\n"
                        "cat > request.txt\n"
                        ". \"$(dirname \"$4\")/scenario.sh\"\n");
        writeExecutable(m_root + "/sitegrab.py", "# fake\n");
        setScenario("exit 0\n");
    }

    QString root() const { return m_root; }
    // Shell code run by the fake script with the work folder as its working directory.
    void setScenario(const QByteArray& shell) { writeExecutable(m_root + "/scenario.sh", shell); }
    // A scenario that prints these lines (each followed by a line feed) and exits with `status`.
    void setEvents(const QList<QByteArray>& lines, int status)
    {
        QByteArray shell;
        for (const QByteArray& line : lines) {
            QByteArray quoted = line;
            quoted.replace('\'', "'\\''");
            shell += "printf '%s\\n' '" + quoted + "'\n";
        }
        shell += "exit " + QByteArray::number(status) + "\n";
        setScenario(shell);
    }

private:
    QString m_root;
};

} // namespace quorvel::test
