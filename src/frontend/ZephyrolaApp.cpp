/*
 * Runs the program's main window and its start-up. The constructor adopts the AppState and
 * connects its hide, restore and settings signals. start() applies the dark Material style once
 * per process, builds the QQuickView, gives the engine its services and the root view its initial
 * properties, loads the view and shows it. It then queues onLaunch, so the heavier start-up steps
 * run after the event loop has turned. The cloud services are pushed into the root object only
 * once, the first time settings show while a root exists. Raising and full-screen changes are
 * deferred by zero timers and act on targetWindow().
 */
#include "frontend/ZephyrolaApp.h"

#include "cloud/ArtSyncManager.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "core/AppSettings.h"
#include "core/LibraryFolders.h"
#include "platform/FullScreenWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTimer>

namespace zephyrola {

namespace {

// Dark colours for the controls, whatever the desktop uses.
QPalette darkPalette()
{
    QPalette p;
    // A few shared colours are reused across roles, so that AlternateBase and ToolTipBase match
    // Window and every text role matches Text.
    const QColor window(30, 30, 32), base(22, 22, 24), text(235, 235, 240), mid(60, 60, 66);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(52, 52, 58));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(140, 140, 150));
    p.setColor(QPalette::Mid, mid);
    p.setColor(QPalette::Dark, QColor(15, 15, 17));
    p.setColor(QPalette::Light, QColor(80, 80, 88));
    // The calls above set every colour group. These three override only the Disabled group,
    // greying out text that cannot be used.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 126));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 126));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 126));
    return p;
}

} // namespace

ZephyrolaApp::ZephyrolaApp(AppState *state, Services services, QObject *parent)
    : QObject(parent), m_appState(state), m_services(std::move(services))
{
    // Takes ownership only of a state that has no parent. A state that already has an owner stays
    // with that owner.
    if (!m_appState->parent())
        m_appState->setParent(this);
    connect(m_appState, &AppState::windowHideRequested, this, &ZephyrolaApp::hideForGame);
    connect(m_appState, &AppState::windowRestoreRequested, this, &ZephyrolaApp::restoreAfterGame);
    // Fires on every change, but acts only when settings are shown; provideSettingsServices
    // ignores any call after the first that succeeds.
    connect(m_appState, &AppState::showSettingsChanged, this, [this] {
        if (m_appState->showSettings())
            provideSettingsServices();
    });
}

ZephyrolaApp::~ZephyrolaApp()
{
    // The views refer to the state: the window goes first.
    m_window.reset();
}

bool ZephyrolaApp::start()
{
    // A function-local static runs once per process, so a second start() does not reapply the
    // style. The style and environment must be set before any controls are loaded, which is why
    // this comes before setSource.
    static const bool styled = [] {
        // The controls (alert, buttons) in their dark appearance, whatever the desktop prefers.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
        qputenv("QT_QUICK_CONTROLS_MATERIAL_ACCENT", "Blue");
        QGuiApplication::setPalette(darkPalette());
        return true;
    }();
    Q_UNUSED(styled);

    m_window = std::make_unique<QQuickView>();
    m_window->setTitle(QStringLiteral("Zephyrola"));
    m_window->setColor(Qt::black);
    m_window->setMinimumSize(kMinimumSize);
    m_window->resize(1280, 800);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    // Queued, so a quit requested from QML returns to its caller before the application starts
    // shutting down.
    connect(m_window->engine(), &QQmlEngine::quit, QCoreApplication::instance(),
            &QCoreApplication::quit, Qt::QueuedConnection);
    // Runs before setSource, so the views find their engine services while they load.
    if (m_services.provideToEngine)
        m_services.provideToEngine(m_window->engine());
    // Initial properties are applied as the root object is created, before setSource returns.
    m_window->setInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue(m_appState)},
         {QStringLiteral("videoConv"), QVariant::fromValue(m_services.videoConversion)}});
    // The root view's file in the module Zephyrola.FrontEnd; its folder's qmldir makes the module's
    // other types known to it.
    m_window->setSource(
        QUrl(QStringLiteral("qrc:/qt-project.org/imports/Zephyrola/FrontEnd/RootView.qml")));
    // A resource file loads synchronously, so the status is final here. Any status other than
    // Ready counts as failure, and each error is logged.
    if (m_window->status() != QQuickView::Ready) {
        for (const QQmlError &error : m_window->errors())
            qWarning().noquote() << error.toString();
        return false;
    }
    // Settings may have been requested before the root existed. The earlier signal found no root
    // then, so the services are provided now.
    if (m_appState->showSettings())
        provideSettingsServices();
    // With full screen on, the window is mapped at the screen's size from its first frame.
    if (m_appState->settings()->fullScreen())
        FullScreenWindow::enter(m_window.get());
    else
        m_window->show();
    // Queued, so onLaunch runs only after start() has returned and the window has been shown or
    // entered full screen.
    QMetaObject::invokeMethod(this, &ZephyrolaApp::onLaunch, Qt::QueuedConnection);
    return true;
}

void ZephyrolaApp::onLaunch()
{
    // A second call does nothing, so the start-up sequence runs at most once.
    if (m_launched)
        return;
    m_launched = true;
    // The steps run in a fixed order: folders first, then the config seeding, the system load, and
    // the preview conversion. The service hooks are optional.
    createLibraryFolders(m_appState->libraryRoot());
    if (m_services.seedMAMEConfigDefaults)
        m_services.seedMAMEConfigDefaults();
    m_appState->loadSystems();
    if (m_services.convertAllPreviews)
        m_services.convertAllPreviews();
    if (m_appState->settings()->fullScreen())
        setFullScreen(true);
    raiseAndActivate();
}

void ZephyrolaApp::openSettings()
{
    m_appState->setShowSettings(true);
}

QWindow *ZephyrolaApp::targetWindow() const
{
    // The focused window comes first. A focused dialog is therefore raised in place of the main
    // view.
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    if (m_window)
        return m_window.get();
    // This scan is reached only when m_window is null, for example before start().
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            return window;
    }
    return nullptr;
}

void ZephyrolaApp::raiseAndActivate()
{
    QTimer::singleShot(0, this, [this] {
        // The target is chosen when the timer fires, not when the call was made.
        QWindow *window = targetWindow();
        if (!window)
            return;
        window->raise();
        window->requestActivate();
    });
}

void ZephyrolaApp::setFullScreen(bool fullScreen)
{
    QTimer::singleShot(0, this,
                       [this, fullScreen] { FullScreenWindow::set(targetWindow(), fullScreen); });
}

void ZephyrolaApp::provideSettingsServices()
{
    // The root is null before start() or after a failed load. The flag stays unset in that case,
    // so a later call can still provide the services.
    QObject *root = m_window ? m_window->rootObject() : nullptr;
    if (m_settingsServicesProvided || !root)
        return;
    m_settingsServicesProvided = true;
    // The factories are called only here, so the cloud objects are made the first time settings
    // open. Each factory may be absent.
    if (m_services.driveAuth)
        root->setProperty("driveAuth", QVariant::fromValue(m_services.driveAuth()));
    if (m_services.artSync)
        root->setProperty("artSync", QVariant::fromValue(m_services.artSync()));
}

void ZephyrolaApp::hideForGame()
{
    if (!m_window)
        return;
    // Read before hide(), because a hidden window reports Hidden and restoreAfterGame needs the
    // earlier mode.
    m_wasFullScreen = m_window->visibility() == QWindow::FullScreen;
    m_window->hide();
}

void ZephyrolaApp::restoreAfterGame()
{
    if (!m_window)
        return;
    // The window comes back in the same mode it was in before the game.
    if (m_wasFullScreen)
        FullScreenWindow::enter(m_window.get());
    else
        m_window->show();
    // Raised and activated straight away, not deferred as raiseAndActivate does.
    m_window->raise();
    m_window->requestActivate();
}

} // namespace zephyrola
