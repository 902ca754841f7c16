#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "base/LibraryRoot.h"

namespace zephyrola {

// Where a HyperSpin front-end media pack keeps the exit prompt's artwork:
// ~/Zephyrola/Media/Frontend/Images.
QString frontendImagesFolder();

// The top folders of the library, in creation order.
QStringList libraryTopFolders();

// The text of "READ ME FIRST.txt", as written to disk.
QByteArray libraryReadMeText();

// Creates the library root and its top folders (a failure on one does not stop the others), then
// writes the read-me when it is missing. Existing folders and files are left as they are.
void createLibraryFolders(const QString &root = defaultLibraryRoot());

// Writes "READ ME FIRST.txt" into the library root unless an entry of that name exists.
void writeReadMeIfNeeded(const QString &root = defaultLibraryRoot());

} // namespace zephyrola
