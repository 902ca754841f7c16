#pragma once

namespace zephyrola {

// Registers the theme value types for QML: ThemeLayer.Kind and EntryCurve.Shape values under the
// module "Zephyrola" 1.0 (e.g. ThemeLayer.Video, EntryCurve.Spring); HSTheme, ThemeLayer,
// VideoBorder, AnimSpec, EntryPose, EntryCurve and RestMotion values are readable from QML.
void registerThemeTypes();

} // namespace zephyrola
