#pragma once

#include <QString>

namespace zephyrola {

// Whether a wheel art file reads as an image, judged from its header (format signature and, where
// the format states it there, a non-empty size) and, for PNG and JPEG, from its end (the IEND
// chunk, the end-of-image marker), so a cut-short download is dropped. Nothing is decoded, so a
// 20,000-game list can be filtered quickly.
bool readsAsImage(const QString &path);

} // namespace zephyrola
