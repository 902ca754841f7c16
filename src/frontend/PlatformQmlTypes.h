#pragma once

#include "base/EngineServices.h"
#include "base/Logging.h"
#include "platform/BluetoothPairing.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqml.h>

// The platform drivers the settings sheet drives; the platform layer itself stays free of QML.
namespace zephyrola::qml {

// BluetoothPairing as a QML singleton: the instance provided to the engine (provideService), which
// the engine does not own.
struct BluetoothPairingType
{
    Q_GADGET
    QML_FOREIGN(zephyrola::BluetoothPairing)
    QML_NAMED_ELEMENT(BluetoothPairing)
    QML_SINGLETON

public:
    static BluetoothPairing *create(QQmlEngine *engine, QJSEngine *)
    {
        BluetoothPairing *pairing = requiredService<BluetoothPairing>(
            engine, lcBluetooth, "Bluetooth pairing", "the sheet pairs no controllers");
        if (pairing)
            QQmlEngine::setObjectOwnership(pairing, QQmlEngine::CppOwnership);
        return pairing;
    }
};

} // namespace zephyrola::qml
