#pragma once

class QQmlEngine;

namespace zephyrola {

// Makes the C++ models and helpers of the front end and the theme engine known to QML. Called once
// by the program and by every test that loads a view.
void registerQmlTypes();

// The folder of the views inside the resources, for engines and tests that load them.
inline constexpr const char *kQmlRoot = "qrc:/zephyrola/";

} // namespace zephyrola
