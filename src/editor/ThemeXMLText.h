#pragma once

#include "editor/ThemeElement.h"

#include <QByteArray>
#include <QStringList>

namespace zephyrola {

// Reading and writing of the theme XML as the editor does it. The layer elements ("video" and
// every name beginning with "artwork", at any depth, the last of a name winning) are read into
// ThemeElement values with lower-cased names; every other element directly below the root is kept
// as written (attributes, text and children), so a save gives other front ends back what they read.
struct ThemeXMLText
{
    ThemeElements elements;
    QStringList otherElements; // serialised elements the editor does not show, in document order
    bool wellFormed = true;
    // Where and why reading stopped ("line 3: ..."), empty when the whole file was read.
    QString problem;
    // The layer elements ("artwork3", "video") that were not read, the one holding the fault
    // first: what a save would lose until the user replaces or deletes them.
    QStringList unreadLayers;
    // The other elements a save would lose, as written ("Sound"): those not read, and one that
    // reading stopped inside. The editor cannot give them anew.
    QStringList unreadOthers;
    // Nothing of the file was read as XML although it holds more than white space (it is not XML
    // at all): a save would replace it whole.
    bool unreadable = false;
    // Why the file was not read at all because it holds more than the editor takes in ("more than
    // 5000 elements"); empty otherwise.
    QString overLimit;

    // What one theme XML may hold. Real themes have a handful of elements with a few attributes
    // each; every layer element costs a few KB in memory, and the XML reader checks the
    // attributes of one element against each other.
    struct Limits
    {
        int maxElements = 5000;
        int maxAttributes = 50000;
        int maxAttributesPerElement = 256;
    };

    // Decodes the file's bytes like game lists (UTF-16, UTF-8, else Windows-1252). On malformed
    // XML, what was read before the fault is kept. Entity declarations are not read (a few of
    // them can expand to gigabytes): reading stops there. A file over `limits` is not read.
    static ThemeXMLText read(const QByteArray &bytes, const Limits &limits);
    static ThemeXMLText read(const QByteArray &bytes);

    // The file as the editor writes it: root "Theme", one self-closing line per layer element in
    // the fixed element order, attributes in the fixed attribute order, then the other elements;
    // UTF-8 without declaration.
    static QByteArray write(const ThemeElements &elements, const QStringList &otherElements = {});

    // The names of `preferred` that `attrs` has, in that order, then the rest in code-point order.
    static QStringList orderedAttributeKeys(const QHash<QString, QString> &attrs,
                                            const QStringList &preferred);
    static const QStringList &elementOrder();
    static const QStringList &attributeOrder();
    // An attribute value with &, <, " and the white-space characters an XML reader would fold
    // written as references; characters XML cannot carry are left out.
    static QString escapeAttribute(const QString &value);
};

} // namespace zephyrola
