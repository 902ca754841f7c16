#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUuid>

namespace zephyrola {

// One enabled system of the catalogue, as shown on the main menu.
struct GameSystem
{
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT)
    Q_PROPERTY(QString key MEMBER key CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString displayName MEMBER displayName CONSTANT)

public:
    QUuid id;            // fresh random value for every value made
    QString key;         // catalogue key
    QString name;        // HyperSpin name: folder under Media and Databases
    QString displayName; // shown to the user

    // A new value with a fresh id.
    static GameSystem make(const QString &key, const QString &name, const QString &displayName);

    friend bool operator==(const GameSystem &a, const GameSystem &b)
    {
        return a.id == b.id && a.key == b.key && a.name == b.name && a.displayName == b.displayName;
    }
    friend bool operator!=(const GameSystem &a, const GameSystem &b) { return !(a == b); }
};

size_t qHash(const GameSystem &system, size_t seed = 0);

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::GameSystem)
