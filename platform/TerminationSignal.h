#pragma once
// SIGTERM as an ordinary request to quit: the handler only writes a byte to a pipe, and the
// GUI thread turns it into the `requested` signal, so the quit sequence runs as for the menu.
#include <QObject>

class QSocketNotifier;

namespace quorvel {

class TerminationSignal : public QObject {
    Q_OBJECT
public:
    // Installs the handler (once per process; a second instance throws std::logic_error).
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

signals:
    void requested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorvel
