#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zephyrola {

// The CRT shader both emulator command lines use.
enum class ShaderOption
{
    off,
    crtGeom,
    crtGeomDeluxe
};

// Every case, in order.
QList<ShaderOption> allShaderOptions();

// "off", "crtGeom" or "crtGeomDeluxe".
QString rawValue(ShaderOption option);

// Exactly one of the three raw values (case-sensitive), else none.
std::optional<ShaderOption> shaderOptionFromRawValue(const QString &raw);

} // namespace zephyrola
