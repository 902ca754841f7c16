#include "ZephyrolaApp.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("zephyrola");
    QGuiApplication::setApplicationName("Zephyrola");

    zephyrola::ZephyrolaApp zephyrola;
    if (!zephyrola.start())
        return 1;
    return app.exec();
}
