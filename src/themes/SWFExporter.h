#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <mutex>
#include <optional>

namespace zephyrola {

// The outside SWF-to-PNG exporter (our own zephyrola-swf2png, or a Ruffle exporter build): where it
// is, looked for once on first use, and how it is started with the SWF path and the PNG path. The
// theme loader holds one; a test names its stand-in.
class SWFExporter
{
public:
    // The exporter that search() finds in `environment` for `libraryRoot`, looked for on the first
    // call of locate().
    SWFExporter(QProcessEnvironment environment, QString libraryRoot);
    // The exporter `program`; none when empty.
    explicit SWFExporter(const QString &program);
    SWFExporter(const SWFExporter &) = delete;
    SWFExporter &operator=(const SWFExporter &) = delete;

    // The exporter, found by the first call (later calls repeat that answer).
    std::optional<QString> locate() const;
    bool isAvailable() const { return locate().has_value(); }
    // One search, uncached: "RUFFLE_EXPORTER", the exporter built with the program
    // (zephyrola-swf2png in the program's own folder), ruffle-exporter beside the program, in
    // <libraryRoot>/Emulators, the usual install places, then `which exporter` and
    // `which ruffle_exporter`. The first executable file wins.
    static std::optional<QString> search(const QProcessEnvironment &environment,
                                         const QString &libraryRoot);
    // The same with the program's folder given (empty: none).
    static std::optional<QString> search(const QProcessEnvironment &environment,
                                         const QString &libraryRoot, const QString &programFolder);
    static constexpr const char *bundledName = "zephyrola-swf2png";
    // The path of a command on PATH, or nothing.
    static std::optional<QString> which(const QString &name);

    // Converts with the located exporter; see convertWith().
    bool convert(const QString &swf, const QString &png) const;

    enum class Outcome
    {
        converted,
        failed, // the exporter ran but gave no readable picture (or crashed, or ran out of memory)
        outOfProcessorTime, // its processor time ran out: the movie costs too much
        timedOut,   // killed by the wall-clock guard: may be the machine's load, not the movie
        notStarted, // the exporter could not be started: says nothing about the movie
    };
    // Whether the outcome says something about the movie itself (worth remembering), as against
    // the machine or the exporter's installation.
    static bool movieFailed(Outcome outcome)
    {
        return outcome == Outcome::failed || outcome == Outcome::outOfProcessorTime;
    }
    // Runs `exporter swf <temporary png>` with a limit on its processor time and on its address
    // space (a second wall behind the bounds of our own exporter, and the only one around any
    // other), and a wall-clock guard far beyond what any real layer needs on a busy machine, for
    // an exporter that hangs without using the processor; moves the picture to `png` only when
    // the exporter exited with 0 and wrote a readable picture; otherwise nothing is left.
    static Outcome run(const QString &exporter, const QString &swf, const QString &png,
                       int timeoutMs = defaultTimeoutMs,
                       qint64 addressSpaceLimit = defaultAddressSpaceLimit,
                       int cpuTimeLimitSeconds = defaultCpuTimeLimitSeconds);
    static bool convertWith(const QString &exporter, const QString &swf, const QString &png,
                            int timeoutMs = defaultTimeoutMs)
    {
        return run(exporter, swf, png, timeoutMs) == Outcome::converted;
    }

    static constexpr int defaultCpuTimeLimitSeconds = 2;
    static constexpr int defaultTimeoutMs = 20000; // the wall-clock guard
    // Address space, not resident memory: the libraries, thread stacks and allocator arenas a
    // program maps count too, so it is well above the 256 MB an export may really use.
    static constexpr qint64 defaultAddressSpaceLimit = 1024LL * 1024 * 1024;

private:
    QProcessEnvironment m_environment;
    QString m_libraryRoot;
    mutable std::once_flag m_searched;
    mutable std::optional<QString> m_found;
};

} // namespace zephyrola
