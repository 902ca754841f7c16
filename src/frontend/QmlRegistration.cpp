#include "QmlRegistration.h"

#include "ThemeTypes.h"

namespace zephyrola {

void registerQmlTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerThemeTypes();
}

} // namespace zephyrola
