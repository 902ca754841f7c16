#pragma once

#include "cloud/ArtSyncManager.h"
#include "cloud/GoogleDriveAuthManager.h"

#include <QObject>
#include <QtQml/qqml.h>

// The cloud services as the settings sheet reads and drives them; the cloud layer itself stays free
// of QML, and the program hands in the shared instances.
namespace zephyrola::qml {

struct GoogleDriveAuthManagerType
{
    Q_GADGET
    QML_FOREIGN(zephyrola::GoogleDriveAuthManager)
    QML_NAMED_ELEMENT(GoogleDriveAuthManager)
    QML_UNCREATABLE("The program hands in the shared sign-in")
};

struct ArtSyncManagerType
{
    Q_GADGET
    QML_FOREIGN(zephyrola::ArtSyncManager)
    QML_NAMED_ELEMENT(ArtSyncManager)
    QML_UNCREATABLE("The program hands in the shared sync")
};

} // namespace zephyrola::qml
