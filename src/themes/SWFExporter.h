#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace zephyrola {

// The outside SWF-to-PNG exporter (a Ruffle exporter build): found once per run, started with the
// SWF path and the PNG path.
class SWFExporter
{
public:
    // The exporter found by the first call of the run (later calls repeat that answer).
    static std::optional<QString> locate();
    static bool isAvailable() { return locate().has_value(); }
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
    static bool convert(const QString &swf, const QString &png);
    // Runs `exporter swf <temporary png>` with a time limit and moves the picture to `png` only
    // when the exporter exited with 0 and wrote a readable picture; otherwise nothing is left.
    static bool convertWith(const QString &exporter, const QString &swf, const QString &png,
                            int timeoutMs = defaultTimeoutMs);

    static constexpr int defaultTimeoutMs = 30000;
};

} // namespace zephyrola
