#include "app/kit/Theme.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvel");
    quorvel::Theme::apply(app);
    QLabel window(QStringLiteral("Quorvel"));
    window.setMinimumSize(480, 320);
    window.setAlignment(Qt::AlignCenter);
    window.show();
    return app.exec();
}
