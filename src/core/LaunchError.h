#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

namespace zephyrola {

// Why a game (or ares on its own) could not be started; thrown by the launchers before any
// process runs. message() is the text the front end shows in its "Couldn’t Launch" alert.
class LaunchError : public std::exception
{
public:
    enum class Kind
    {
        missingEmulator,
        romNotFound,
        launchFailed,
        missingBIOS
    };

    // Which emulator was looked for, as the missing-emulator message names it.
    static inline const QString aresPayload =
        QStringLiteral("ares (Emulators/ares/ares or /usr/bin/ares)");
    static inline const QString mamePayload =
        QStringLiteral("MAME (Emulators/mame/mame or /usr/games/mame)");

    static LaunchError missingEmulator(const QString &which);
    static LaunchError romNotFound(const QString &gameName);
    static LaunchError launchFailed(const QString &description);
    static LaunchError missingBIOS(const QString &system, const QString &biosFile,
                                   const QString &folder);

    Kind kind() const { return m_kind; }
    // The texts the error carries, in the order of its factory's parameters.
    QStringList payload() const { return m_payload; }
    // The user-facing message.
    QString message() const;
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    LaunchError(Kind kind, const QStringList &payload);

    Kind m_kind;
    QStringList m_payload;
    QByteArray m_utf8;
};

} // namespace zephyrola
