#pragma once

#include "cloud/DriveItem.h"

#include <QByteArray>
#include <QList>

namespace zephyrola {

// One page of a Drive folder listing.
struct FileList
{
    // Absent on the last page.
    std::optional<QString> nextPageToken;
    QList<DriveItem> files;

    static std::optional<FileList> fromJson(const QByteArray &json);
};

} // namespace zephyrola
