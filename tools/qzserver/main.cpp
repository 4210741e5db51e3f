// qzserver: the unit's focuser and rotator over Alpaca, without a window.
#include "Server.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzserver"));
    qz::server::Server server(QCoreApplication::arguments());
    const int early = server.start();
    if (early >= 0)
        return early;
    return QCoreApplication::exec();
}
