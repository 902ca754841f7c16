#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

namespace zephyrola {

// One entry of the wheel: a system on the main menu (id = catalogue key) or a game in a game list
// (id = the game's name). imageURL is empty when no wheel art file was found.
struct WheelItemModel
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QUrl imageURL MEMBER imageURL CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)

public:
    QString id;
    QUrl imageURL;
    QString title;

    friend bool operator==(const WheelItemModel &a, const WheelItemModel &b)
    {
        return a.id == b.id && a.imageURL == b.imageURL && a.title == b.title;
    }
    friend bool operator!=(const WheelItemModel &a, const WheelItemModel &b) { return !(a == b); }
};

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::WheelItemModel)
