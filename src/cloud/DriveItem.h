#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zephyrola {

// One child of a Drive folder as the listing reports it.
struct DriveItem
{
    static inline const QString folderType = QStringLiteral("application/vnd.google-apps.folder");
    // Native Google documents, drawings, forms and the like: nothing to download.
    static inline const QString nativePrefix = QStringLiteral("application/vnd.google-apps.");

    QString id;
    // Outside input: never a path until it has been checked.
    QString name;
    QString mimeType;
    // The byte count in decimal, as Drive writes it; absent for some items.
    std::optional<QString> size;
    std::optional<QString> resourceKey;
    // capabilities.canDownload; absent counts as downloadable.
    std::optional<bool> canDownload;

    // Nothing when a required key is missing or a key has the wrong type.
    static std::optional<DriveItem> fromJson(const QJsonObject &object);
    // The size read as a whole number, when it is one.
    std::optional<qint64> byteCount() const;
};

} // namespace zephyrola
