#include "core/EmulatorVersions.h"

#include "base/ChildProcess.h"
#include "base/GuiThread.h"
#include "base/TextDecoding.h"
#include "core/EmulatorDiscovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThreadPool>

#include <optional>

namespace zephyrola {

namespace {

// What the program printed on its standard output when it ended by itself with status 0 within the
// time limit; nothing otherwise.
std::optional<QByteArray> runForOutput(const QString &program, const QStringList &arguments,
                                       int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A version needs no screen: without one, an emulator that does not know the option cannot
    // open its window on the user's display while we wait.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    // MAME reads (and on some runs writes) cfg/, ini/ and the like in its working folder: never the
    // folder the front end was started from.
    process.setWorkingDirectory(QDir::tempPath());
    process.setStandardErrorFile(QProcess::nullDevice());
    ChildProcess::Options options;
    options.endWithParent = true;
    ChildProcess::configure(process, options);
    if (ChildProcess::run(process, timeoutMs) != ChildProcess::Outcome::finished ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QString firstLine(const QByteArray &output)
{
    const QStringList lines =
        decodeText(output).split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return {};
}

QThreadPool &versionPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("com.zephyrola.emulatorversions"));
        p->setMaxThreadCount(1);
        // The pool is never deleted, but a reading still running when the application object goes
        // is waited for: the program never ends while it still runs an emulator.
        qAddPostRoutine(&EmulatorVersions::waitForReadings);
        return p;
    }();
    return *pool;
}

} // namespace

EmulatorVersions::EmulatorVersions(LaunchEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

EmulatorVersions::~EmulatorVersions()
{
    m_wanted->store(false);
}

QString EmulatorVersions::parseMAMEVersion(const QByteArray &output)
{
    static const QRegularExpression version(QStringLiteral("^\\d+\\.\\d+(\\.\\d+)*$"));
    const QString word = firstLine(output).section(u' ', 0, 0, QString::SectionSkipEmpty);
    return version.match(word).hasMatch() ? word : QString();
}

QString EmulatorVersions::parseAresVersion(const QByteArray &output)
{
    static const QRegularExpression version(QStringLiteral("^(?:ares\\s+)?v?(\\d+(?:\\.\\d+)*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = version.match(firstLine(output));
    return match.hasMatch() ? match.captured(1) : QString();
}

void EmulatorVersions::waitForReadings()
{
    versionPool().waitForDone();
}

EmulatorVersions::Reading EmulatorVersions::read(const LaunchEnvironment &environment,
                                                 int timeoutMs)
{
    Reading reading;
    if (const std::optional<QString> mame = findMAMEExecutable(environment)) {
        reading.mame.found = true;
        if (const auto output = runForOutput(*mame, {QStringLiteral("-version")}, timeoutMs))
            reading.mame.version = parseMAMEVersion(*output);
    }
    if (const std::optional<QString> ares = findAresExecutable(environment)) {
        reading.ares.found = true;
        if (const auto output = runForOutput(*ares, {QStringLiteral("--version")}, timeoutMs))
            reading.ares.version = parseAresVersion(*output);
    }
    return reading;
}

void EmulatorVersions::load()
{
    if (m_started)
        return;
    m_started = true;
    const int timeoutMs = m_timeoutMs;
    auto done = guiThreadCallback(this, [this](const Reading &reading) {
        m_reading = reading;
        m_loaded = true;
        emit loadedChanged();
    });
    versionPool().start([environment = m_environment, timeoutMs, done, wanted = m_wanted] {
        if (wanted->load())
            done(read(environment, timeoutMs));
    });
}

} // namespace zephyrola
