#include "app/AppServices.h"
#include "app/AppWiring.h"
#include "core/AppSettings.h"
#include "platform/VideoDecoderThreads.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    zephyrola::configureAllocator();
    zephyrola::configureTextureAtlas();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("zephyrola");
    QGuiApplication::setApplicationName("Zephyrola");

    using namespace zephyrola;
    // Before the first preview plays; without GStreamer the media backend decodes as it will.
    limitVideoDecoderThreads(previewDecoderThreads);
    AppServices services(std::make_unique<AppSettings>());
    // Unpacking folders left by a run that was killed go at start, off the GUI thread (the
    // converter's hidden outputs go with the start-up conversion run).
    services.removeThemeLeftovers();
    auto *state = new AppState(&services.settings(), QString(), services.listings());
    wireAppState(*state, services);
    ZephyrolaApp zephyrola(state, frontEndServices(services));
    if (!zephyrola.start())
        return 1;
    return app.exec();
}
