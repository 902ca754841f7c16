/*
 * Opens preferences under the program's fixed organisation and application names.
 */
#include "base/SettingsStore.h"

namespace zephyrola {

std::unique_ptr<QSettings> openSettingsStore()
{
    return std::make_unique<QSettings>(QStringLiteral("zephyrola"), QStringLiteral("Zephyrola"));
}

} // namespace zephyrola
