/*
 * Defines the program's logging categories, one per area of the program.
 */
#include "base/Logging.h"

namespace zephyrola {

// QtWarningMsg is each category's default threshold, so debug and info messages stay off until a
// logging rule enables them.
Q_LOGGING_CATEGORY(lcLibrary, "com.zephyrola.Zephyrola.Library", QtWarningMsg)
Q_LOGGING_CATEGORY(lcThemes, "com.zephyrola.Zephyrola.Themes", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEditor, "com.zephyrola.Zephyrola.Editor", QtWarningMsg)
Q_LOGGING_CATEGORY(lcController, "com.zephyrola.Zephyrola.Controller", QtWarningMsg)
Q_LOGGING_CATEGORY(lcGoogleDriveAuth, "com.zephyrola.Zephyrola.GoogleDriveAuth", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSync, "com.zephyrola.Zephyrola.Sync", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPreviews, "com.zephyrola.Zephyrola.Previews", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLaunch, "com.zephyrola.Zephyrola.Launch", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBluetooth, "com.zephyrola.Zephyrola.Bluetooth", QtWarningMsg)

} // namespace zephyrola
