#pragma once

#include "core/Game.h"
#include "core/GameSystem.h"
#include "core/HyperSpinLibrary.h"
#include "core/NavLevel.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace zephyrola {

// The media of a selection: what the front end shows behind the wheel, and which theme to ask for.
struct MediaChoice
{
    // Pointer art of the wheel; found whether or not anything is selected.
    QUrl pointer;
    // False when the level's list is empty: no theme, video or background then.
    bool hasSelection = false;
    QUrl video;
    QUrl image;
    // A game's FLV preview: never shown (the player cannot), handed to the converter instead.
    QUrl flvToConvert;
    // The theme to ask for: the "Main Menu" and the system, or the system and the game.
    QString themeSystem;
    QString themeName;

    // Looks the media of the selection up in the library: on the main menu the system's, in a
    // game list the game's (its preview from the catalogue row's video folder).
    static MediaChoice choose(const HyperSpinLibrary &library, const NavLevel &level,
                              const std::optional<GameSystem> &system,
                              const std::optional<Game> &game);
};

} // namespace zephyrola
