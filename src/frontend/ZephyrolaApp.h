#pragma once

#include "state/AppState.h"

#include <QObject>
#include <QQuickView>

#include <functional>
#include <memory>

namespace zephyrola {

class ArtSyncManager;
class GoogleDriveAuthManager;

// The program: owns the one AppState of the run and the main window showing the root view, runs
// the start-up sequence when the window is first shown, and hides and restores the window around
// a game.
class ZephyrolaApp : public QObject
{
    Q_OBJECT

public:
    // Start-up steps that belong to other services, handed in by the program's wiring.
    struct Services
    {
        std::function<void()> seedMAMEConfigDefaults;
        std::function<void()> convertAllPreviews;
        // The preview conversion service, for the front end's badge (may be null).
        QObject *videoConversion = nullptr;
        // The Google sign-in and the Drive sync for the settings sheet, made when the sheet first
        // opens (the sign-in reads the secret store when made).
        std::function<GoogleDriveAuthManager *()> driveAuth;
        std::function<ArtSyncManager *()> artSync;
        // Gives the window's engine the services its views take from it, before the views load.
        std::function<void(QQmlEngine *)> provideToEngine;
    };

    static constexpr QSize kMinimumSize{960, 600};

    ZephyrolaApp(AppState *state, Services services, QObject *parent = nullptr);
    ~ZephyrolaApp() override;

    AppState *appState() const { return m_appState; }
    QQuickView *window() const { return m_window.get(); }

    // Builds the window, shows it and schedules the start-up sequence. False when the views cannot
    // be loaded.
    bool start();

    // The start-up sequence: library folders and read-me, MAME defaults, the deferred system
    // load, the batch preview conversion, full screen when preferred, and raising the window.
    void onLaunch();
    // The "Settings…" command.
    void openSettings();

    // Puts the window into or out of full screen, on the next turn of the event loop; asking for
    // the current state changes nothing.
    void setFullScreen(bool fullScreen);

private:
    // The window the window operations act on: the focused one, else this program's window, else
    // the first visible one; null when there is none.
    QWindow *targetWindow() const;
    // Brings the window to the front and gives it the keyboard, on the next turn of the event loop.
    void raiseAndActivate();
    // Hands the cloud services to the views the first time the settings sheet opens.
    void provideSettingsServices();
    void hideForGame();
    void restoreAfterGame();

    AppState *m_appState = nullptr;
    Services m_services;
    std::unique_ptr<QQuickView> m_window;
    bool m_launched = false;
    bool m_wasFullScreen = false;
    bool m_settingsServicesProvided = false;
};

} // namespace zephyrola
