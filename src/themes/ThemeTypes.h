#pragma once

#include "themes/AnimSpec.h"
#include "themes/ThemeLayer.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The enums of the theme values as QML sees them: ThemeLayer.Video, EntryCurve.Spring and so on.
// The values themselves are QML value types (themeLayer, entryCurve, ...) declared in their own
// headers; these namespaces only name their enums under the upper-case type names.
namespace zephyrola::ThemeLayerEnums {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(zephyrola::ThemeLayer)
QML_NAMED_ELEMENT(ThemeLayer)
} // namespace zephyrola::ThemeLayerEnums

namespace zephyrola::EntryCurveEnums {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(zephyrola::EntryCurve)
QML_NAMED_ELEMENT(EntryCurve)
} // namespace zephyrola::EntryCurveEnums
