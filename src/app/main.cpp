#include "QmlRegistration.h"

#include <QGuiApplication>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("zephyrola");
    QGuiApplication::setApplicationName("Zephyrola");
    zephyrola::registerQmlTypes();

    QQuickWindow window;
    window.setTitle("Zephyrola");
    window.setColor(Qt::black);
    window.setMinimumSize(QSize(960, 600));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
