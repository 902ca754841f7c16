/*
 * Reads one Drive listing entry from JSON and turns its decimal size text into a byte count.
 * fromJson accepts an entry only when every key it reads has the expected type, and byteCount
 * gives a number only for plain digits that fit in a qint64.
 */
#include "cloud/DriveItem.h"

#include "cloud/JsonText.h"

namespace zephyrola {

std::optional<DriveItem> DriveItem::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue mimeType = object.value(QStringLiteral("mimeType"));
    // id, name and mimeType must all be strings; any missing or mistyped one drops the whole
    // entry.
    if (!id.isString() || !name.isString() || !mimeType.isString())
        return std::nullopt;
    DriveItem item;
    item.id = id.toString();
    item.name = name.toString();
    item.mimeType = mimeType.toString();
    // A false return from either helper rejects the entry.
    if (!optionalText(object, QStringLiteral("size"), &item.size) ||
        !optionalText(object, QStringLiteral("resourceKey"), &item.resourceKey))
        return std::nullopt;
    const QJsonValue capabilities = object.value(QStringLiteral("capabilities"));
    // A missing or null capabilities or canDownload leaves canDownload unset, which counts as
    // downloadable; any other non-boolean type rejects the entry.
    if (capabilities.isObject()) {
        const QJsonValue canDownload = capabilities.toObject().value(QStringLiteral("canDownload"));
        if (canDownload.isBool())
            item.canDownload = canDownload.toBool();
        else if (!canDownload.isUndefined() && !canDownload.isNull())
            return std::nullopt;
    } else if (!capabilities.isUndefined() && !capabilities.isNull()) {
        return std::nullopt;
    }
    return item;
}

std::optional<qint64> DriveItem::byteCount() const
{
    if (!size || size->isEmpty())
        return std::nullopt;
    // The digit check comes first because toLongLong would accept a sign, as in "+12" or "-3";
    // here both give nothing.
    for (const QChar c : *size) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = size->toLongLong(&ok);
    // ok is false when the digits pass the qint64 range, as with twenty nines, so such a size
    // gives nothing.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace zephyrola
