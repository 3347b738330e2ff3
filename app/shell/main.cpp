#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvel");
    QLabel window(QStringLiteral("Quorvel"));
    window.setMinimumSize(480, 320);
    window.setAlignment(Qt::AlignCenter);
    window.show();
    return app.exec();
}
