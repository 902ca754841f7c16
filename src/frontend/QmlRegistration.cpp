#include "QmlRegistration.h"

namespace zephyrola {

void registerQmlTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
}

} // namespace zephyrola
