#pragma once

#include <QHash>
#include <QString>

namespace zephyrola {

// One element of a theme XML as the editor keeps it: every attribute as the text that was read,
// typed or formatted. Numbers are read from the text on each use.
struct ThemeElement
{
    QString tag;                   // lower-case element name, equal to its key in the document
    QHash<QString, QString> attrs; // attribute name to text

    bool operator==(const ThemeElement &) const = default;
};

using ThemeElements = QHash<QString, ThemeElement>;

} // namespace zephyrola
