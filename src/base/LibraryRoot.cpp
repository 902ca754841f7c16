/*
 * Builds the default library folder path from the home folder.
 */
#include "base/LibraryRoot.h"

#include <QDir>

namespace zephyrola {

QString defaultLibraryRoot()
{
    return QDir::homePath() + QStringLiteral("/Zephyrola");
}

} // namespace zephyrola
