/*
 * Finds and runs an outside SWF-to-PNG exporter. search walks a fixed order of candidate paths and
 * then asks `which`. locate keeps the first search's answer behind a once-flag. run starts the
 * exporter under processor, memory and wall-clock limits and has it write a temporary file. That
 * file is renamed to the target only after it proves to be a readable picture, and the Outcome
 * tells a bad movie apart from a problem with the machine or the installation.
 */
#include "themes/SWFExporter.h"

#include "themes/ToolRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <mutex>

namespace zephyrola {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

} // namespace

std::optional<QString> SWFExporter::which(const QString &name)
{
    const ToolRun run =
        ToolRun::run(QStringLiteral("/usr/bin/env"), {QStringLiteral("which"), name}, 5000, true);
    if (!run.succeeded())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(run.output);
    if (decoder.hasError())
        return std::nullopt;
    const QString path = text.trimmed();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> SWFExporter::search(const QProcessEnvironment &environment,
                                           const QString &libraryRoot)
{
    return search(environment, libraryRoot,
                  QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                               : QString());
}

std::optional<QString> SWFExporter::search(const QProcessEnvironment &environment,
                                           const QString &libraryRoot, const QString &programFolder)
{
    QStringList candidates;
    // A set but empty variable is still added, but isExecutableFile rejects an empty path.
    if (environment.contains(QStringLiteral("RUFFLE_EXPORTER")))
        candidates << environment.value(QStringLiteral("RUFFLE_EXPORTER"));
    if (!programFolder.isEmpty()) {
        candidates << programFolder + QLatin1Char('/') + QLatin1String(bundledName)
                   << programFolder + QStringLiteral("/ruffle-exporter");
    }
    candidates << libraryRoot + QStringLiteral("/Emulators/ruffle-exporter")
               << QStringLiteral("/opt/homebrew/bin/exporter")
               << QStringLiteral("/usr/local/bin/exporter");
    // The order of the list is the priority. `which` is asked only when no candidate is an
    // executable file.
    for (const QString &candidate : std::as_const(candidates)) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    if (auto found = which(QStringLiteral("exporter")))
        return found;
    return which(QStringLiteral("ruffle_exporter"));
}

SWFExporter::SWFExporter(QProcessEnvironment environment, QString libraryRoot)
    : m_environment(std::move(environment)), m_libraryRoot(std::move(libraryRoot))
{
}

SWFExporter::SWFExporter(const QString &program)
{
    // Using up the flag here means locate never searches, so an empty program leaves locate with
    // nothing for good.
    std::call_once(m_searched, [&] {
        if (!program.isEmpty())
            m_found = program;
    });
}

std::optional<QString> SWFExporter::locate() const
{
    // When several threads call this at once, they wait for a single search. The members are
    // mutable so a const locate can fill them.
    std::call_once(m_searched, [this] { m_found = search(m_environment, m_libraryRoot); });
    return m_found;
}

bool SWFExporter::convert(const QString &swf, const QString &png) const
{
    const auto exporter = locate();
    if (!exporter)
        return false;
    return convertWith(*exporter, swf, png);
}

SWFExporter::Outcome SWFExporter::run(const QString &exporter, const QString &swf,
                                      const QString &png, int timeoutMs, qint64 addressSpaceLimit,
                                      int cpuTimeLimitSeconds)
{
    // The exporter writes a hidden temporary file beside the target, so a crash, a time-out or a
    // half-written picture never leaves a file under the final name.
    const QFileInfo target(png);
    // The temporary file sits in the target's folder, so the final rename stays on one file
    // system.
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.export-XXXXXX.png"));
    if (!temporary.open())
        return Outcome::notStarted;
    const QString temporaryPath = temporary.fileName();
    temporary.close();
    QFile::remove(temporaryPath); // the exporter creates it; an existing file may confuse it

    const ToolRun run = ToolRun::run(exporter, {swf, temporaryPath}, timeoutMs, false, 0,
                                     addressSpaceLimit, cpuTimeLimitSeconds);
    // An exit code of 0 is not enough: the file must exist, be non-empty, and have a size
    // QImageReader can read.
    bool ok =
        run.succeeded() && QFileInfo(temporaryPath).isFile() && QFileInfo(temporaryPath).size() > 0;
    if (ok) {
        QImageReader reader(temporaryPath);
        ok = reader.canRead() && reader.size().isValid();
    }
    if (ok) {
        // QFile::rename does not overwrite an existing file, so the old picture is removed first.
        // If the rename then fails, the old picture is gone too.
        QFile::remove(png);
        ok = QFile::rename(temporaryPath, png);
    }
    if (ok)
        return Outcome::converted;
    // The checks run in order of what the failure says least about the movie: not started, then
    // timed out. Only a processor-time limit or a bad result counts against the movie.
    QFile::remove(temporaryPath);
    if (!run.started)
        return Outcome::notStarted;
    if (run.timedOut)
        return Outcome::timedOut;
    return run.cpuTimeExceeded ? Outcome::outOfProcessorTime : Outcome::failed;
}

} // namespace zephyrola
