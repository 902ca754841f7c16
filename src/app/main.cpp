#include "core/AppSettings.h"
#include "app/AppWiring.h"
#include "themes/ThemeLoader.h"

#include <QGuiApplication>
#include <QThreadPool>

int main(int argc, char *argv[])
{
    zephyrola::configureAllocator();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("zephyrola");
    QGuiApplication::setApplicationName("Zephyrola");

    using namespace zephyrola;
    // Unpacking folders left by a run that was killed go at start, off the GUI thread (the
    // converter's hidden outputs go with the start-up conversion run).
    QThreadPool::globalInstance()->start([] { ThemeLoader::removeLeftovers(); });
    auto *state = new AppState(AppSettings::shared(), QString());
    wireAppState(*state);
    ZephyrolaApp zephyrola(state, appServices());
    if (!zephyrola.start())
        return 1;
    return app.exec();
}
