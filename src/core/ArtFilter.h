#pragma once

#include <QString>

namespace zephyrola {

// Whether a wheel art file reads as an image, judged from its header alone (format signature and,
// where the format states it there, a non-empty size); nothing is decoded, so a 20,000-game list
// can be filtered quickly.
bool readsAsImage(const QString &path);

} // namespace zephyrola
