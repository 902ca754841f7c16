#pragma once

#include "platform/BluetoothPairing.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqml.h>

// The platform drivers the settings sheet drives; the platform layer itself stays free of QML.
namespace zephyrola::qml {

// BluetoothPairing as a QML singleton: the process-wide instance, which every engine shares and
// none owns.
struct BluetoothPairingType
{
    Q_GADGET
    QML_FOREIGN(zephyrola::BluetoothPairing)
    QML_NAMED_ELEMENT(BluetoothPairing)
    QML_SINGLETON

public:
    static BluetoothPairing *create(QQmlEngine *, QJSEngine *)
    {
        BluetoothPairing *pairing = BluetoothPairing::shared();
        QQmlEngine::setObjectOwnership(pairing, QQmlEngine::CppOwnership);
        return pairing;
    }
};

} // namespace zephyrola::qml
