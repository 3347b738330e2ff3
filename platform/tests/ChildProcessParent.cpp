// Test helper standing in for the application: starts the children its one argument names (a
// JSON array of {"program", "arguments", "input", "directory", "ownGroup"}) through ChildProcess,
// writes their process ids on one line and runs until it is killed.

#include "platform/ChildProcess.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <vector>

using namespace quorvel;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    const QJsonArray recipe = QJsonDocument::fromJson(QByteArray(argv[1])).array();
    std::vector<std::unique_ptr<ChildProcess>> children;
    QByteArray pids;
    for (const QJsonValue& entry : recipe) {
        const QJsonObject spec = entry.toObject();
        auto child = std::make_unique<ChildProcess>();
        child->setProgram(spec.value("program").toString());
        QStringList arguments;
        for (const QJsonValue& argument : spec.value("arguments").toArray()) {
            arguments.append(argument.toString());
        }
        child->setArguments(arguments);
        child->setEnvironment({QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("LANG=C.UTF-8"),
                               QStringLiteral("HOME=") + spec.value("directory").toString()});
        child->setWorkingDirectory(spec.value("directory").toString());
        child->setOwnProcessGroup(spec.value("ownGroup").toBool());
        if (!child->start() || !child->write(spec.value("input").toString().toUtf8())) {
            return 3;
        }
        // The pipe stays open, as the application keeps it.
        pids += QByteArray::number(child->processId()) + ' ';
        children.push_back(std::move(child));
    }
    std::fputs((pids.trimmed() + '\n').constData(), stdout);
    std::fflush(stdout);
    return app.exec();
}
