/*
 * Registers the theme value types with Qt's meta-type system so that they can be held in QVariant
 * and passed through queued connections. It also exposes the enums of ThemeLayer and EntryCurve to
 * QML under the Zephyrola 1.0 module. QML can read those enums but cannot create either type.
 */
#include "ThemeTypes.h"

#include "AnimSpec.h"
#include "HSTheme.h"
#include "ThemeLayer.h"
#include "VideoBorder.h"

#include <QtQml/qqml.h>

#include <optional>

namespace zephyrola {

void registerThemeTypes()
{
    qRegisterMetaType<HSTheme>();
    qRegisterMetaType<ThemeLayer>();
    qRegisterMetaType<VideoBorder>();
    qRegisterMetaType<AnimSpec>();
    qRegisterMetaType<EntryPose>();
    qRegisterMetaType<EntryCurve>();
    qRegisterMetaType<RestMotion>();
    // An uncreatable meta object gives QML only the enums; any attempt to instantiate the type
    // fails with the given message.
    qmlRegisterUncreatableMetaObject(ThemeLayer::staticMetaObject, "Zephyrola", 1, 0, "ThemeLayer",
                                     QStringLiteral("ThemeLayer is a value from the theme loader"));
    qmlRegisterUncreatableMetaObject(EntryCurve::staticMetaObject, "Zephyrola", 1, 0, "EntryCurve",
                                     QStringLiteral("EntryCurve is a value from AnimSpec"));
}

} // namespace zephyrola
