#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace zephyrola {

// One game of a HyperSpin game list.
struct Game
{
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString manufacturer MEMBER manufacturer CONSTANT)
    Q_PROPERTY(QString year MEMBER year CONSTANT)
    Q_PROPERTY(QString genre MEMBER genre CONSTANT)
    Q_PROPERTY(QString rating MEMBER rating CONSTANT)
    Q_PROPERTY(bool enabled MEMBER enabled CONSTANT)
    Q_PROPERTY(QString cloneOfName READ cloneOfName CONSTANT)

public:
    QUuid id;             // fresh random value made when the record is built
    QString name;         // ROM and media base name
    QString title;        // the description, or the name when the description is empty
    QString manufacturer; // empty when absent
    QString year;         // empty when absent; not a number
    QString genre;
    QString rating;
    bool enabled = true;
    std::optional<QString> cloneOf; // parent set; none when absent or empty

    // The parent set's name, or empty when the game is no clone.
    QString cloneOfName() const { return cloneOf.value_or(QString()); }

    friend bool operator==(const Game &a, const Game &b);
    friend bool operator!=(const Game &a, const Game &b) { return !(a == b); }
};

size_t qHash(const Game &game, size_t seed = 0);

// Game names come from downloaded files and become file names and emulator arguments. A name that
// is empty, ".", "..", holds a "/" or a NUL, or begins with "-" could leave its folder or read as an
// option, so such a name finds no media and no ROM.
bool isSafeGameName(const QString &name);

} // namespace zephyrola

Q_DECLARE_TYPEINFO(zephyrola::Game, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(zephyrola::Game)
