#pragma once

#include <QLoggingCategory>

// The program's logging categories, all named "com.zephyrola.Zephyrola.<Area>" so that one rule
// (QT_LOGGING_RULES="com.zephyrola.*=true") turns them all on.
namespace zephyrola {

Q_DECLARE_LOGGING_CATEGORY(lcLibrary)
Q_DECLARE_LOGGING_CATEGORY(lcThemes)
Q_DECLARE_LOGGING_CATEGORY(lcEditor)
Q_DECLARE_LOGGING_CATEGORY(lcController)
Q_DECLARE_LOGGING_CATEGORY(lcGoogleDriveAuth)
Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcPreviews)
Q_DECLARE_LOGGING_CATEGORY(lcLaunch)
Q_DECLARE_LOGGING_CATEGORY(lcBluetooth)

} // namespace zephyrola
