#include "AppSettings.h"
#include "AppWiring.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("zephyrola");
    QGuiApplication::setApplicationName("Zephyrola");

    using namespace zephyrola;
    auto *state = new AppState(AppSettings::shared(), QString());
    wireAppState(*state);
    ZephyrolaApp zephyrola(state, appServices());
    if (!zephyrola.start())
        return 1;
    return app.exec();
}
