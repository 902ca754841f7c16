#pragma once

#include <QMetaType>
#include <QString>

namespace zephyrola {

// Where the user is: the main menu of systems, or the game list of one system (its HyperSpin name).
class NavLevel
{
    Q_GADGET
    Q_PROPERTY(bool isGameList READ isGameList CONSTANT)
    Q_PROPERTY(bool isMainMenu READ isMainMenu CONSTANT)
    Q_PROPERTY(QString system READ system CONSTANT)

public:
    enum class Kind
    {
        gameList,
        mainMenu
    };
    Q_ENUM(Kind)

    NavLevel() = default;

    static NavLevel mainMenu() { return NavLevel(); }
    static NavLevel gameList(const QString &system) { return NavLevel(Kind::gameList, system); }

    Kind kind() const { return m_kind; }
    bool isGameList() const { return m_kind == Kind::gameList; }
    bool isMainMenu() const { return m_kind == Kind::mainMenu; }
    // The entered system's HyperSpin name; empty on the main menu.
    QString system() const { return m_system; }

    friend bool operator==(const NavLevel &a, const NavLevel &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::gameList || a.m_system == b.m_system);
    }
    friend bool operator!=(const NavLevel &a, const NavLevel &b) { return !(a == b); }

private:
    NavLevel(Kind kind, const QString &system) : m_kind(kind), m_system(system) {}

    Kind m_kind = Kind::mainMenu;
    QString m_system;
};

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::NavLevel)
