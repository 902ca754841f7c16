/*
 * Picks the wheel's media from the library by navigation level. The main menu uses the selected
 * system, and a game list uses the selected game. The pointer art is looked up before either
 * check, so it is set even when nothing is selected.
 */
#include "state/MediaChoice.h"

#include "core/BuiltInSystem.h"

#include <QFileInfo>

namespace zephyrola {

MediaChoice MediaChoice::choose(const HyperSpinLibrary &library, const NavLevel &level,
                                const std::optional<GameSystem> &system,
                                const std::optional<Game> &game)
{
    MediaChoice choice;
    if (!level.isGameList()) {
        const QString mainMenu = QStringLiteral("Main Menu");
        choice.pointer = library.pointerImageURL(mainMenu);
        if (!system)
            return choice;
        choice.hasSelection = true;
        choice.video = library.mainMenuVideoURL(system->name);
        choice.image = library.backgroundURL(system->name, system->name);
        choice.themeSystem = mainMenu;
        choice.themeName = system->name;
        return choice;
    }

    const QString systemName = level.system();
    choice.pointer = library.pointerImageURL(systemName);
    if (!game)
        return choice;
    choice.hasSelection = true;
    QString videoFolder = systemName;
    if (system) {
        // A catalogue row found by the system's key overrides the folder. Without a system or a
        // matching row, the system name is the folder.
        if (const auto row = BuiltInSystem::find(system->key))
            videoFolder = row->videoFolder;
    }
    const QUrl video = library.videoURL(videoFolder, game->name);
    // An FLV preview goes only to flvToConvert, so video stays empty for that game.
    if (QFileInfo(video.toLocalFile()).suffix().toLower() == u"flv")
        choice.flvToConvert = video;
    else
        choice.video = video;
    choice.image = library.backgroundURL(systemName, game->name);
    choice.themeSystem = systemName;
    choice.themeName = game->name;
    return choice;
}

} // namespace zephyrola
