#pragma once

#include "core/EmulatorDiscovery.h"

#include <QFuture>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QThreadPool;

namespace zephyrola {

class AppSettings;
class ArtSyncManager;
class BluetoothPairing;
class ControllerManager;
class EditorWorker;
class EmulatorVersions;
class FolderListingCache;
class GoogleDriveAuthManager;
class ImageCache;
class Keychain;
class ThemeLoader;
class VideoConversionManager;

// The program's long-lived services, each built once here and handed to whoever needs it. Made
// after the application object; whatever shows them (the window, the state) goes first.
class AppServices
{
public:
    // settings: the user's preferences (the program reads them from the user's store).
    explicit AppServices(std::unique_ptr<AppSettings> settings);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    AppSettings &settings() const { return *m_settings; }
    // Where the launchers and the emulator versions look for the library, the emulators and the
    // screen: the program's defaults (the library in ~/Zephyrola, read from HOME at each use), each
    // of them given its own copy.
    const LaunchEnvironment &emulatorEnvironment() const { return m_emulatorEnvironment; }
    // The one cache of folder listings, shared by every lookup of library files; shared with the
    // workers that may still use it while the program exits.
    const std::shared_ptr<FolderListingCache> &listings() const { return m_listings; }
    // Decoded pictures for the state's prefetch, the views and the editor; its cap in megabytes
    // comes from the preference ImageCache::maxMegabytesKey when that holds a positive number.
    ImageCache &imageCache() const { return *m_imageCache; }
    // The themes of the user's library, unpacked into the user's cache folder, with the folder
    // listings above: for the front end's state and the theme editor.
    ThemeLoader &themes() const { return *m_themes; }
    // The theme editor's one worker thread, for every editor the program shows; it waits for a
    // save still running when the services end.
    EditorWorker &editorWorker() const { return *m_editorWorker; }
    // The one thread game lists are read on, so entering a system never stalls the GUI thread.
    QThreadPool &gameListPool() const { return *m_gameListPool; }
    // Starts removing, off the GUI thread, the unpacking folders a killed run left in the theme
    // cache; the services wait for it when they end.
    void removeThemeLeftovers();
    // Stops its work when the application quits.
    VideoConversionManager &videoConversion() const { return *m_videoConversion; }
    // Which emulators this machine has, read when the settings sheet first asks.
    EmulatorVersions &emulatorVersions() const { return *m_emulatorVersions; }
    // The game controller (through SDL) that drives the front end.
    ControllerManager &controller() const { return *m_controller; }
    // Pairing of Bluetooth game pads on the system bus.
    BluetoothPairing &pairing() const { return *m_pairing; }
    // The Google sign-in over the Secret Service and the Drive sync over the user's library, made
    // on first use (the sign-in reads the secret store when made).
    GoogleDriveAuthManager *driveAuth();
    ArtSyncManager *artSync();

private:
    std::unique_ptr<AppSettings> m_settings;
    const LaunchEnvironment m_emulatorEnvironment;
    std::shared_ptr<FolderListingCache> m_listings;
    std::unique_ptr<ImageCache> m_imageCache;
    std::unique_ptr<ThemeLoader> m_themes;
    // After the theme loader, so it goes first: a save drops the loader's copy of its theme.
    std::unique_ptr<EditorWorker> m_editorWorker;
    QFuture<void> m_themeCleanup;
    std::unique_ptr<VideoConversionManager> m_videoConversion;
    std::unique_ptr<EmulatorVersions> m_emulatorVersions;
    std::unique_ptr<ControllerManager> m_controller;
    std::unique_ptr<BluetoothPairing> m_pairing;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<Keychain> m_keychain;
    std::unique_ptr<GoogleDriveAuthManager> m_driveAuth;
    std::unique_ptr<ArtSyncManager> m_artSync;
    // Last, so it goes first: a read still running uses the folder listings.
    std::unique_ptr<QThreadPool> m_gameListPool;
};

} // namespace zephyrola
