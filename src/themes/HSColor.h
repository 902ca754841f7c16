#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace zephyrola {

// A HyperSpin colour attribute as 0xRRGGBB: decimal by default, hexadecimal after "0x" (any case).
// Absent, empty or unreadable text gives 0 (black); the value is not clamped.
int64_t parseHSColor(const std::optional<QString> &text);

} // namespace zephyrola
