#pragma once

#include "app/AppServices.h"
#include "frontend/ZephyrolaApp.h"
#include "state/AppState.h"

#include <memory>

class QThreadPool;

namespace zephyrola {

class AppSettings;
class FolderListingCache;
class ThemeLoader;
class VideoConversionManager;

// How the services that AppServices builds are connected: handed to the state, the window's engine
// and the front end. Everything else takes its collaborators from here, so a test can hand in
// stand-ins instead.

// Starts a game in ares or MAME as the catalogue row says, with the shader preferred at the time,
// the emulator and the game's files found where `environment` says through `listings`.
AppState::GameLauncher emulatorLauncher(const AppSettings &settings,
                                        std::shared_ptr<FolderListingCache> listings,
                                        LaunchEnvironment environment);
// Starts the ares `environment` finds on its own through its launcher, for mapping a controller.
AppState::AresOpener aresOpener(LaunchEnvironment environment);
// Converts an FLV preview through the given conversion service.
AppState::PreviewConverter previewConverter(VideoConversionManager &converter);
// Themes from `themes` and its cache; it must outlive the state.
AppState::ThemeSource themeSource(ThemeLoader &themes);
// Reads game lists on `pool` (it must outlive the runner's reads) and answers on the GUI thread.
AppState::GameListRunner gameListRunner(QThreadPool &pool);
// Hands the state the program's image cache's prefetch, the launchers (and ares on its own) with
// the services' launch environment, the converter and the themes, and gives memory freed while
// browsing back to the system at most memoryTrimIntervalMs after each media refresh.
void wireAppState(AppState &state, AppServices &services);
inline constexpr int memoryTrimIntervalMs = 1000;
// Provides the services the views take from their engine: the image cache, the theme loader and
// the worker (for the editor), the folder listings, the emulator versions, the controller manager
// and the Bluetooth pairing.
void provideToEngine(QObject *engine, AppServices &services);
// The start-up services of the program: MAME defaults (in the services' launch environment), the
// batch preview conversion, the cloud services the settings sheet drives, and what the window's
// engine is given.
ZephyrolaApp::Services frontEndServices(AppServices &services);

// Sets the memory allocator up for a program that decodes and drops large pictures all the time;
// call first thing in main(). It keeps to two arenas: image decoders and media pipelines run on
// many threads, and with an arena of its own per thread the allocator holds on to hundreds of
// megabytes that were freed long ago. And blocks of largeBlockBytes and more (decoded pictures,
// textures, video frames) get their own mapping, given back to the system as soon as they are
// freed: by default the allocator raises that bound to the largest block freed so far, so after
// the first picture every picture lands in the heap, and while the wheel moves the holes they
// leave stay resident until the selection rests.
void configureAllocator();
inline constexpr size_t largeBlockBytes = 256 * 1024;

// Bounds the scene graph's texture atlas (where small pictures are packed into one texture) to
// textureAtlasSide pixels square, unless the environment already sets QSG_ATLAS_WIDTH or
// QSG_ATLAS_HEIGHT. Qt Quick sizes its atlas after the largest texture the renderer allows (2048
// square, 16 MB, allocated whole with the first small picture, and in main memory with a software
// renderer) while the screens hold a few icons and labels; bigger pictures get textures of their
// own either way. Call before the first window is made.
void configureTextureAtlas();
inline constexpr int textureAtlasSide = 1024;

} // namespace zephyrola
