/*
 * Runs one SWF through reading and drawing under a single processor-time budget. render() throws
 * on failure. exportFile() adds file size checks, turns every exception into an error message, and
 * writes the PNG through a save file.
 */
#include "swf/SwfExport.h"

#include "swf/SwfError.h"
#include "swf/SwfMovie.h"
#include "swf/SwfRenderer.h"

#include "swf/SwfBudget.h"
#include <QFile>
#include <QSaveFile>

namespace zephyrola {

QImage SwfExport::render(const QByteArray &file, int cpuTimeLimitMs)
{
    // One budget is shared by reading and drawing, so their time together is limited.
    const SwfBudget budget(cpuTimeLimitMs);
    const SwfMovie movie = SwfMovie::read(file, budget);
    return SwfRenderer::render(movie, budget);
}

bool SwfExport::exportFile(const QString &swfPath, const QString &pngPath, QString *error,
                           int cpuTimeLimitMs)
{
    const auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    QFile in(swfPath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(swfPath, in.errorString()));
    // The size is checked before reading, and the read itself is also capped, so a file that grows
    // after the check still yields at most the limit.
    if (in.size() > SwfLimits::maxFileBytes)
        return fail(QStringLiteral("%1 is larger than the limit").arg(swfPath));
    QByteArray bytes = in.read(SwfLimits::maxFileBytes);
    in.close();

    QImage image;
    try {
        const SwfBudget budget(cpuTimeLimitMs);
        const SwfMovie movie = SwfMovie::read(bytes, budget);
        // Dropping the raw bytes before drawing lowers peak memory.
        bytes = QByteArray(); // the movie holds what it needs
        image = SwfRenderer::render(movie, budget);
    } catch (const SwfError &e) {
        return fail(QStringLiteral("%1: %2").arg(swfPath, QString::fromUtf8(e.what())));
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("%1: out of memory").arg(swfPath));
    } catch (const std::exception &e) {
        return fail(QStringLiteral("%1: %2").arg(swfPath, QString::fromUtf8(e.what())));
    }

    // QSaveFile writes to a temporary file and replaces pngPath only on commit. cancelWriting()
    // discards it, so a failed export leaves no partial PNG.
    QSaveFile out(pngPath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(pngPath, out.errorString()));
    // Fast zlib level: the picture is written once per theme folder, so time counts more than
    // the last few percent of size.
    if (!image.save(&out, "PNG", 80)) {
        out.cancelWriting();
        return fail(QStringLiteral("cannot encode %1").arg(pngPath));
    }
    if (!out.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(pngPath, out.errorString()));
    return true;
}

} // namespace zephyrola
