/*
 * Maps each shader option to the text it is stored as, and back; shaderOptionFromRawValue tries
 * each option of allShaderOptions against rawValue, so the two functions must stay in step.
 */
#include "core/ShaderOption.h"

namespace zephyrola {

QList<ShaderOption> allShaderOptions()
{
    return {ShaderOption::off, ShaderOption::crtGeom, ShaderOption::crtGeomDeluxe};
}

QString rawValue(ShaderOption option)
{
    switch (option) {
    case ShaderOption::off:
        return QStringLiteral("off");
    case ShaderOption::crtGeom:
        return QStringLiteral("crtGeom");
    case ShaderOption::crtGeomDeluxe:
        return QStringLiteral("crtGeomDeluxe");
    }
    return QStringLiteral("crtGeom");
}

std::optional<ShaderOption> shaderOptionFromRawValue(const QString &raw)
{
    for (const ShaderOption option : allShaderOptions()) {
        if (rawValue(option) == raw)
            return option;
    }
    return std::nullopt;
}

} // namespace zephyrola
