#pragma once

#include <QString>

namespace zephyrola {

// ~/Zephyrola, the folder that holds the user's ROMs, media, game lists and emulators (read from
// HOME at each call, so a test's temporary home is honoured).
QString defaultLibraryRoot();

} // namespace zephyrola
