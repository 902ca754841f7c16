#pragma once

#include "themes/Geo.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace zephyrola {

// Reads a theme XML document into one Geo per element: `video` and every element whose
// lower-cased name begins with "artwork", at any depth. A later element of the same lower-cased
// name replaces an earlier one.
class ThemeXMLParser
{
public:
    // Geometry beyond this many theme units (the stage is 1024x768) is taken as unreadable.
    static constexpr double maxMagnitude = 100000.0;

    // Parses the file's bytes (UTF-8, or else Windows-1252). False for a malformed document; the
    // elements read before the error are then not to be used.
    bool parse(const QByteArray &bytes);
    void handleStart(const QString &element, const QHash<QString, QString> &attributes);

    // The number rule on an attribute found by exact name (see AnimSpec::number).
    static std::optional<double> number(const QString &name,
                                        const QHash<QString, QString> &attributes);

    // Lower-cased element name to its geometry.
    QHash<QString, Geo> elements;
};

} // namespace zephyrola
