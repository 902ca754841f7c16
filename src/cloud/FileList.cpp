/*
 * Reads one page of a Drive folder listing from JSON, all or nothing: a flaw in the document, in
 * the page token or in any single entry yields no page at all, never a shortened list.
 */
#include "cloud/FileList.h"

#include "cloud/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zephyrola {

std::optional<FileList> FileList::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    FileList list;
    if (!optionalText(object, QStringLiteral("nextPageToken"), &list.nextPageToken))
        return std::nullopt;
    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!files.isArray())
        return std::nullopt;
    // An empty files array gives a page with no items, but one entry that is not an object, or
    // that DriveItem refuses, ends the whole parse.
    for (const QJsonValue &entry : files.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const auto item = DriveItem::fromJson(entry.toObject());
        if (!item)
            return std::nullopt;
        list.files << *item;
    }
    return list;
}

} // namespace zephyrola
