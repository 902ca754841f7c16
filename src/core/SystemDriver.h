#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace zephyrola {

// How a catalogue system is run: a console in MAME as a machine with a cartridge, a console in
// ares under a system name, or an arcade set in MAME under the game's name.
struct SystemDriver
{
    enum class Kind
    {
        mameConsole,
        ares,
        mameArcade
    };

    Kind kind = Kind::mameArcade;
    QString payload; // the MAME machine for mameConsole, the ares system for ares, else empty

    static SystemDriver mameConsole(const QString &machine) { return {Kind::mameConsole, machine}; }
    static SystemDriver ares(const QString &system) { return {Kind::ares, system}; }
    static SystemDriver mameArcade() { return {Kind::mameArcade, QString()}; }

    bool isMameConsole() const { return kind == Kind::mameConsole; }
    bool isAres() const { return kind == Kind::ares; }
    bool isMameArcade() const { return kind == Kind::mameArcade; }
    // The MAME machine of a mameConsole driver, else empty.
    QString machine() const { return kind == Kind::mameConsole ? payload : QString(); }
    // The ares system name of an ares driver, else empty.
    QString system() const { return kind == Kind::ares ? payload : QString(); }

    friend bool operator==(const SystemDriver &a, const SystemDriver &b)
    {
        return a.kind == b.kind && a.payload == b.payload;
    }
    friend bool operator!=(const SystemDriver &a, const SystemDriver &b) { return !(a == b); }
};

inline size_t qHash(const SystemDriver &driver, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(driver.kind), driver.payload);
}

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::SystemDriver)
