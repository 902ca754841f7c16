#pragma once

#include <QSettings>

#include <memory>

namespace zephyrola {

// The one place that names where preferences live (organisation "zephyrola", application
// "Zephyrola"); every reader and writer of preferences opens them through here.
std::unique_ptr<QSettings> openSettingsStore();

} // namespace zephyrola
