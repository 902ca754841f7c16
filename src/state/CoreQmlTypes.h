#pragma once

#include "base/EngineServices.h"
#include "base/Logging.h"
#include "core/AppSettings.h"
#include "core/EmulatorVersions.h"
#include "core/Game.h"
#include "core/GameSystem.h"
#include "core/NavLevel.h"
#include "core/VideoConversionManager.h"
#include "core/WheelItemListModel.h"
#include "core/WheelItemModel.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqml.h>

// The core's types as the module Zephyrola.State hands them to QML. The core itself stays free of
// QML; these declarations name its values and objects for the views: each kind of data reaches QML
// as the one type the C++ side uses, never as a hand-built map.
namespace zephyrola::qml {

// A game of the entered system's list (AppState.currentGame, the entries of AppState.games).
struct GameValue
{
    Q_GADGET
    QML_FOREIGN(zephyrola::Game)
    QML_VALUE_TYPE(game)
};

// A system of the main menu (AppState.currentSystem, the entries of AppState.systems).
struct GameSystemValue
{
    Q_GADGET
    QML_FOREIGN(zephyrola::GameSystem)
    QML_VALUE_TYPE(gameSystem)
};

// One wheel entry, as WheelItemListModel.get() gives it.
struct WheelItemValue
{
    Q_GADGET
    QML_FOREIGN(zephyrola::WheelItemModel)
    QML_VALUE_TYPE(wheelItem)
};

// Where the user is (AppState.level).
struct NavLevelValue
{
    Q_GADGET
    QML_FOREIGN(zephyrola::NavLevel)
    QML_VALUE_TYPE(navLevel)
};

// The wheel entries (AppState.wheelModel).
struct WheelItemListModelType
{
    Q_GADGET
    QML_FOREIGN(zephyrola::WheelItemListModel)
    QML_NAMED_ELEMENT(WheelItemListModel)
    QML_UNCREATABLE("The wheel entries come from AppState")
};

// Which emulators were found and their versions, for the settings sheet: the instance provided to
// the engine (provideService), which the engine does not own; reading starts when QML first asks.
struct EmulatorVersionsSingleton
{
    Q_GADGET
    QML_FOREIGN(zephyrola::EmulatorVersions)
    QML_NAMED_ELEMENT(EmulatorVersions)
    QML_SINGLETON

public:
    static EmulatorVersions *create(QQmlEngine *engine, QJSEngine *)
    {
        EmulatorVersions *versions = requiredService<EmulatorVersions>(
            engine, lcLaunch, "emulator versions", "the sheet shows no emulator versions");
        if (versions) {
            QQmlEngine::setObjectOwnership(versions, QQmlEngine::CppOwnership);
            versions->load();
        }
        return versions;
    }
};

// The preferences, as AppState.settings hands them to the settings sheet.
struct AppSettingsType
{
    Q_GADGET
    QML_FOREIGN(zephyrola::AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_UNCREATABLE("The program hands in the shared preferences")
};

// The preview conversion service, as the program hands it to the settings sheet.
struct VideoConversionManagerType
{
    Q_GADGET
    QML_FOREIGN(zephyrola::VideoConversionManager)
    QML_NAMED_ELEMENT(VideoConversionManager)
    QML_UNCREATABLE("The program hands in the shared conversion service")
};

} // namespace zephyrola::qml
