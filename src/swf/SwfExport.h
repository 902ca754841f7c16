#pragma once

#include "swf/SwfLimits.h"

#include <QImage>
#include <QString>

namespace zephyrola {

// SWF file in, PNG picture out: the frame SwfRenderer draws, at the stage's size in pixels.
class SwfExport
{
public:
    // The picture of `file`'s contents; throws SwfError with the reason when there is none.
    static QImage render(const QByteArray &file, int cpuTimeLimitMs = SwfLimits::cpuTimeLimitMs);
    // Reads `swfPath` and writes `pngPath` atomically; false (with `error` set) when anything
    // fails, and then nothing is written at `pngPath`.
    static bool exportFile(const QString &swfPath, const QString &pngPath, QString *error = nullptr,
                           int cpuTimeLimitMs = SwfLimits::cpuTimeLimitMs);
};

} // namespace zephyrola
