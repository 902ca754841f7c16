#pragma once

#include "core/EmulatorDiscovery.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace zephyrola {

// Which MAME and ares this machine has and their versions, for the settings sheet. Read once, off
// the GUI thread: each emulator found by the launchers' own lookups in the given launch environment
// is asked for its version with a time limit, so an emulator that hangs or opens a window can never
// block the front end.
class EmulatorVersions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
    Q_PROPERTY(bool mameFound READ mameFound NOTIFY loadedChanged)
    Q_PROPERTY(QString mameVersion READ mameVersion NOTIFY loadedChanged)
    Q_PROPERTY(bool aresFound READ aresFound NOTIFY loadedChanged)
    Q_PROPERTY(QString aresVersion READ aresVersion NOTIFY loadedChanged)

public:
    static constexpr int kDefaultTimeoutMs = 5000;

    // One emulator: whether an executable was found, and its version ("" when it told none).
    struct Emulator
    {
        bool found = false;
        QString version;
    };
    struct Reading
    {
        Emulator mame;
        Emulator ares;
    };

    explicit EmulatorVersions(LaunchEnvironment environment, QObject *parent = nullptr);
    // A reading still waiting for the worker is dropped.
    ~EmulatorVersions() override;

    bool isLoaded() const { return m_loaded; }
    bool mameFound() const { return m_reading.mame.found; }
    QString mameVersion() const { return m_reading.mame.version; }
    bool aresFound() const { return m_reading.ares.found; }
    QString aresVersion() const { return m_reading.ares.version; }

    // How long each emulator may take to tell its version; then it is ended.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Starts the reading on a worker (one reading at a time, in the order asked), which gets its
    // own copy of the environment; `loaded` turns true when it is done. Only the first call reads.
    Q_INVOKABLE void load();

    // Blocks until the reading on the worker, if any, is done; run as the application object goes.
    static void waitForReadings();

    // Finds both emulators where `environment` says and asks each for its version; blocks up to
    // twice the time limit.
    static Reading read(const LaunchEnvironment &environment, int timeoutMs);
    // "0.251 (unknown)" gives "0.251": the first word of the output when it is a version number.
    static QString parseMAMEVersion(const QByteArray &output);
    // "v132", "ares v132" or "132" on the first line gives "132"; anything else gives "".
    static QString parseAresVersion(const QByteArray &output);

signals:
    void loadedChanged();

private:
    const LaunchEnvironment m_environment;
    Reading m_reading;
    // Cleared when this object goes, so its queued reading runs no emulator.
    std::shared_ptr<std::atomic<bool>> m_wanted = std::make_shared<std::atomic<bool>>(true);
    int m_timeoutMs = kDefaultTimeoutMs;
    bool m_started = false;
    bool m_loaded = false;
};

} // namespace zephyrola
