/*
 * Unpacks a theme package into a per-user work folder, reads its theme XML into elements, and
 * answers the editor's questions about layers: which exist, in what order, where, how large, under
 * which picture, and which one lies under a point. unpack runs every check in order (the archive's
 * listing, the work folder, extraction, the theme root, the size on disk, the reading) and drops
 * the folder on a refusal; open and the constructor turn its result into a document that owns the
 * folder. Layer files are listed once per revision, and each file's URL carries a process-wide
 * version taken from its stat identity, so the shared image cache gets a new key when the file
 * changes. Geometry is read from element attributes with stage defaults (1024x768, centre 512,384)
 * and written back as text; artwork and overlay sizes are kept as pending scale factors rather
 * than attributes.
 */
#include "editor/ThemeDocument.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "core/ImageCache.h"
#include "editor/ThemeXMLText.h"
#include "editor/WorkFolder.h"
#include "themes/ThemeLayerReader.h"
#include "themes/ThemePackage.h"
#include "themes/ZipInspector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTransform>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

// Everything in the folder, hidden and system entries included, without . and .., in name order;
// that order decides which subfolder themeRoot picks and which of two names differing only in case
// layerFiles keeps.
QFileInfoList sortedEntries(const QString &folder)
{
    return QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A geometry number that can be drawn and written back: finite, else treated as missing.
std::optional<double> finiteNumber(const QString &name, const QHash<QString, QString> &attrs)
{
    const auto value = ThemeDocument::number(name, attrs);
    // Text such as "nan" or "inf", which numberText itself writes, is treated as missing here, so
    // each caller's default applies instead.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// The size an artwork or overlay is drawn at when its picture's size is not known, and the width
// setSize measures the scale against in that case.
const QSizeF kMissingImage(200, 200);

// Versions are unique in the process, so that no two documents ever share a cache key.
std::atomic<quint64> g_nextFileVersion = 1;

} // namespace

QString ThemeDocument::workFoldersRoot()
{
    // One for each user: another account's editor neither reads this user's themes nor is kept
    // from making its own folder.
    return QDir::tempPath() + QStringLiteral("/ZephyrolaThemeEditor-") +
           QString::number(::geteuid());
}

QString ThemeDocument::findFile(const QString &name, const QString &folder)
{
    // The theme engine's lookup: the editor finds the files the front end shows.
    return ThemeLayerReader::findFile(name, folder);
}

// The folder itself when it holds a theme.xml, else the first subfolder in name order that holds
// one; only one level down is searched, and a symlinked folder is not followed. Nothing found
// gives nullopt.
std::optional<QString> ThemeDocument::themeRoot(const QString &folder)
{
    const QString xml = QStringLiteral("theme.xml");
    if (!findFile(xml, folder).isEmpty())
        return folder;
    for (const QFileInfo &info : sortedEntries(folder)) {
        if (info.isDir() && !info.isSymLink() && !findFile(xml, info.absoluteFilePath()).isEmpty())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

// The exact name is tried first, then its lower-case form, so "X" falls back to "x"; the text is
// parsed by AnimSpec::number, and nullopt means neither key is present.
std::optional<double> ThemeDocument::number(const QString &name,
                                            const QHash<QString, QString> &attrs)
{
    auto it = attrs.constFind(name);
    if (it == attrs.constEnd())
        it = attrs.constFind(name.toLower());
    if (it == attrs.constEnd())
        return std::nullopt;
    return AnimSpec::number(it.value());
}

QString ThemeDocument::numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buffer[400];
    std::to_chars_result result;
    if (value == std::trunc(value)) {
        // 9e18 is below the qint64 maximum, so the cast stays in range; larger whole numbers go
        // through to_chars, and the 400-byte buffer holds even the largest double's roughly 309
        // digits.
        if (std::fabs(value) < 9.0e18)
            return QString::number(qint64(value)); // also turns -0 into "0"
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    }
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

namespace {

// "4 MB", "64 KB", "100 bytes".
QString sizeText(qint64 bytes)
{
    // Only exact multiples take a larger unit: 4194304 gives "4 MB", but 1536 gives "1536 bytes".
    constexpr qint64 mb = 1024 * 1024;
    if (bytes >= mb && bytes % mb == 0)
        return QString::number(bytes / mb) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString tooLarge(qint64 cap)
{
    return QStringLiteral("its theme XML is larger than ") + sizeText(cap);
}

// What the status line says of an unpacking refused for what it unpacks to: an entry growing past
// the size it declares (an archive made to slip past the caps), or the whole past the cap. Empty
// for other refusals.
QString unpackedSizeRefusal(const QString &problem, const ThemePackage::Limits &limits)
{
    static const QString larger = QStringLiteral("entry larger than it declares: ");
    // The entry's name follows the prefix: "entry larger than it declares: a.png" becomes "“a.png”
    // in it unpacks to more than it declares".
    if (problem.startsWith(larger))
        return QStringLiteral("\u201C") + problem.mid(larger.size()) +
               QStringLiteral("\u201D in it unpacks to more than it declares");
    if (problem == u"unpacked size over the limit")
        return QStringLiteral("it unpacks to more than ") + sizeText(limits.maxUnpackedBytes);
    return {};
}

// A theme XML the opening may read that declares more than `cap` bytes: the top-level ones when
// the package has one, else those one folder down. Told from the archive's directory, before
// anything is unpacked.
bool declaresLargeThemeXml(const QString &zipPath, qint64 cap, const ThemePackage::Limits &limits)
{
    const ZipInspector listing =
        ZipInspector::inspect(zipPath, limits.maxUnpackedBytes, limits.maxEntries);
    qint64 top = -1, below = -1;
    for (const ZipInspector::Entry &entry : listing.files) {
        QString name = QString::fromUtf8(entry.name);
        // Backslash separators count as folders too, so a name like "dir\theme.xml" is one folder
        // down.
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Only a theme.xml (in any case) at the top or exactly one folder down can be opened, so
        // deeper ones are passed over.
        if (parts.isEmpty() || parts.size() > 2 || parts.last().toLower() != u"theme.xml")
            continue;
        // The reference picks which of the two maxima this entry updates.
        qint64 &largest = parts.size() == 1 ? top : below;
        largest = qMax(largest, entry.unpackedBytes);
    }
    // A top-level theme.xml decides even when a larger one lies below: top 10 KB, below 9 MB, cap
    // 4 MB gives false. With neither present -1 is compared, which a cap of zero or more never
    // trips.
    return (top >= 0 ? top : below) > cap;
}

} // namespace

std::optional<ThemeDocument::Opened>
ThemeDocument::unpack(const QString &system, const QString &themeName, const QString &zipPath,
                      QString *refusal, const ThemePackage::Limits &limits, qint64 maxThemeXmlBytes)
{
    const qint64 cap = maxThemeXmlBytes;
    // Logs the reason and hands it to the caller only when a refusal string was given.
    const auto refuse = [&](const QString &why) {
        qCWarning(lcEditor) << "could not open theme package" << zipPath << why;
        if (refusal)
            *refusal = why;
    };
    // Refused from the archive's directory alone, so an oversized theme XML is never unpacked.
    if (declaresLargeThemeXml(zipPath, cap, limits)) {
        refuse(tooLarge(cap));
        return std::nullopt;
    }
    Opened opened;
    opened.system = system;
    opened.themeName = themeName;
    opened.zipPath = zipPath;
    opened.limits = limits;
    // Taken before anything is unpacked: a change from here on shows at the save.
    opened.package = PackageState::of(zipPath);
    QString noFolder;
    // Made under the per-user root; when it cannot be made, the reason WorkFolder gives becomes
    // the refusal.
    opened.work = WorkFolder::create(workFoldersRoot(), &noFolder);
    if (!opened.work) {
        refuse(noFolder);
        return std::nullopt;
    }
    opened.workFolder = opened.work->path();
    // A folder that gave no document holds nothing of the user's: it goes at once.
    const auto discard = [&] {
        opened.work.reset();
        return std::nullopt;
    };
    const ThemePackage::Extraction extraction =
        ThemePackage::extract(zipPath, opened.workFolder, limits);
    // The refusal text is set only for the size refusals unpackedSizeRefusal recognises; it is
    // empty for any other extraction problem.
    if (!extraction.ok()) {
        qCWarning(lcEditor) << "could not open theme package" << zipPath << extraction.problem;
        if (refusal)
            *refusal = unpackedSizeRefusal(extraction.problem, limits);
        return discard();
    }
    // A package with no theme.xml at either level is dropped without a refusal text.
    const auto root = themeRoot(opened.workFolder);
    if (!root)
        return discard();
    opened.workDir = *root;
    // The size on disk is checked before anything is read: a package may lie about it.
    const QString xmlPath = findFile(QStringLiteral("theme.xml"), opened.workDir);
    if (QFileInfo(xmlPath).size() > cap) {
        refuse(tooLarge(cap));
        return discard();
    }
    QString problem;
    // The read is capped as well, since the file may grow between the size check and the read.
    const auto bytes = RegularFile::read(xmlPath, cap, &problem);
    if (!bytes) {
        // Nothing of it is known: a save would write a theme without its layers.
        qCWarning(lcEditor) << "theme XML not read:" << xmlPath << problem;
        opened.xmlUnreadable = true;
        opened.readProblem = QStringLiteral("it cannot be read");
        // The document still opens with its folder kept; saveRefusal later turns xmlUnreadable
        // into a refusal.
        return opened;
    }
    ThemeXMLText text = ThemeXMLText::read(*bytes);
    // A reader that hit one of its own limits refuses the whole package, like an oversized file.
    if (!text.overLimit.isEmpty()) {
        refuse(text.overLimit);
        return discard();
    }
    // The rest of what the reader gave is kept, damaged parts included, so saveRefusal can name
    // what was not read.
    opened.elements = std::move(text.elements);
    opened.otherElements = std::move(text.otherElements);
    opened.readProblem = std::move(text.problem);
    opened.unreadLayers = std::move(text.unreadLayers);
    opened.unreadOthers = std::move(text.unreadOthers);
    // Not XML at all: a save would put an empty theme in its place.
    opened.xmlUnreadable = text.unreadable;
    if (text.unreadable)
        qCWarning(lcEditor) << "theme XML not read:" << xmlPath << opened.readProblem;
    return opened;
}

std::unique_ptr<ThemeDocument> ThemeDocument::open(const QString &system, const QString &themeName,
                                                   const QString &zipPath, ImageCache *pictures,
                                                   const ThemePackage::Limits &limits,
                                                   qint64 maxThemeXmlBytes)
{
    // No refusal string is asked for, so the reason only reaches the log; nullptr means unpack
    // gave nothing.
    auto opened = unpack(system, themeName, zipPath, nullptr, limits, maxThemeXmlBytes);
    if (!opened)
        return nullptr;
    return std::make_unique<ThemeDocument>(std::move(*opened), pictures);
}

// The document takes the work folder's owner, so the folder lives as long as the document, or as
// long as anything else holding m_work.
ThemeDocument::ThemeDocument(Opened opened, ImageCache *pictures, QObject *parent)
    : QObject(parent), m_pictures(pictures), m_system(std::move(opened.system)),
      m_themeName(std::move(opened.themeName)), m_zipPath(std::move(opened.zipPath)),
      m_limits(opened.limits), m_workFolder(std::move(opened.workFolder)),
      m_work(std::move(opened.work)), m_workDir(std::move(opened.workDir)),
      m_elements(std::move(opened.elements)), m_otherElements(std::move(opened.otherElements)),
      m_readProblem(std::move(opened.readProblem)), m_unreadLayers(std::move(opened.unreadLayers)),
      m_unreadOthers(std::move(opened.unreadOthers)), m_xmlUnreadable(opened.xmlUnreadable),
      m_package(std::move(opened.package))
{
}

QString ThemeDocument::layerTitles(const QStringList &keys)
{
    QStringList titles;
    for (const QString &key : keys) {
        // A key that names no layer is shown as it stands.
        const auto layer = LayerKind::fromKey(key);
        titles.append(layer ? layer->title() : key);
    }
    return titles.join(QStringLiteral(", "));
}

QString ThemeDocument::elementNames(const QStringList &names)
{
    // A damaged file may name thousands: the status line shows the first few.
    constexpr qsizetype shown = 10;
    QStringList written;
    // Thirteen names give the first ten in angle brackets followed by "3 more".
    for (const QString &name : names.mid(0, shown))
        written.append(QLatin1Char('<') + name + QLatin1Char('>'));
    if (names.size() > shown)
        written.append(QStringLiteral("%1 more").arg(names.size() - shown));
    return written.join(QStringLiteral(", "));
}

// Empty means a save may go ahead. Checks run from worst to mildest: an unreadable XML first, then
// unread non-layer elements (listing unread layers alongside), then only unread layers, which the
// user can clear by replacing or deleting them, e.g. one such layer ends "Replace or delete it
// first."
QString ThemeDocument::saveRefusal() const
{
    const QString name = QStringLiteral("\u201C") + m_themeName + QStringLiteral("\u201D");
    if (m_xmlUnreadable)
        return QStringLiteral("Not saved: the theme XML of ") + name +
               QStringLiteral(" could not be read, so its layers are not known.");
    if (!m_unreadOthers.isEmpty()) {
        // Nothing in the editor gives these back: only mending the file does.
        QStringList lost;
        if (!m_unreadLayers.isEmpty())
            lost.append(layerTitles(m_unreadLayers));
        lost.append(elementNames(m_unreadOthers));
        return QStringLiteral("Not saved: the damaged theme XML of ") + name +
               QStringLiteral(" did not give ") + lost.join(QStringLiteral(", ")) +
               QStringLiteral(", which a save would lose. Mend the file first.");
    }
    if (m_unreadLayers.isEmpty())
        return {};
    return QStringLiteral("Not saved: the damaged theme XML of ") + name +
           QStringLiteral(" did not give ") + layerTitles(m_unreadLayers) +
           QStringLiteral(". Replace or delete ") +
           (m_unreadLayers.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")) +
           QStringLiteral(" first.");
}

ThemeDocument::~ThemeDocument()
{
    // Its pictures are not asked for again: they leave the cache to the front end.
    for (auto it = m_versions.cbegin(); it != m_versions.cend(); ++it)
        m_pictures->remove(versionUrl(it.key(), it->version));
    // m_work goes with the document, or later with the save that still holds it.
}

bool ThemeDocument::hasLayerKey(const QString &key) const
{
    const auto layer = LayerKind::fromKey(key);
    return layer && hasLayer(*layer);
}

QString ThemeDocument::attributeOf(const QString &name, const QString &key) const
{
    const auto layer = LayerKind::fromKey(key);
    return layer ? attribute(name, *layer) : QString();
}

void ThemeDocument::setAttributeOf(const QString &name, const QString &value, const QString &key)
{
    if (const auto layer = LayerKind::fromKey(key))
        setAttribute(name, value, *layer);
}

double ThemeDocument::pendingScaleOf(const QString &key) const
{
    // A layer never scaled reads as 1.0.
    return m_pendingScale.value(key, 1.0);
}

QString ThemeDocument::scaleReadout(const QString &key) const
{
    // The C library's own formatting: it rounds a half to the even neighbour, as the read-out
    // should (Qt's formatting would round it up). No decimal point, so the locale plays no part.
    char text[64];
    // 0.125 gives 12.5 before formatting, and "%.0f" rounds that to "12%".
    std::snprintf(text, sizeof text, "%.0f%%", pendingScaleOf(key) * 100);
    return QString::fromLatin1(text);
}

bool ThemeDocument::deleteLayerKey(const QString &key)
{
    const auto layer = LayerKind::fromKey(key);
    return layer && deleteLayer(*layer);
}

bool ThemeDocument::replaceImageOf(const QString &key, const QUrl &image)
{
    const auto layer = LayerKind::fromKey(key);
    // A local-file URL becomes its path; any other URL is passed on as its text.
    const QString path = image.isLocalFile() ? image.toLocalFile() : image.toString();
    return layer && replaceImage(*layer, path);
}

QUrl ThemeDocument::imageUrl(const QString &key) const
{
    const auto layer = LayerKind::fromKey(key);
    const QString path = layer ? layerFile(*layer) : QString();
    // Empty for an unknown key or a layer with no file in the work folder.
    if (path.isEmpty())
        return {};
    return versionedUrl(path);
}

QUrl ThemeDocument::versionedUrl(const QString &path) const
{
    // URLs are remembered per revision, so the file is stat-ed once until the document changes.
    const LayerFiles &files = layerFiles();
    const auto known = files.urls.constFind(path);
    if (known != files.urls.constEnd())
        return known.value();
    FileIdentity identity;
    struct stat info;
    // Inode, size and both timestamps in nanoseconds identify a file's content; if stat fails the
    // identity stays at its defaults.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        identity.inode = quint64(info.st_ino);
        identity.bytes = qint64(info.st_size);
        identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        identity.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    }
    // m_versions outlives the per-revision cache, so an unchanged file keeps its version across
    // revisions.
    FileVersion &version = m_versions[path];
    // Version 0 means none given yet, since the counter starts at 1. A rewritten file gets a new
    // number (say 7 becomes 12), so its URL changes from "?version=7" to "?version=12" and the
    // cache cannot return the old picture.
    if (version.version == 0 || !(version.identity == identity)) {
        // The file changed: its former picture is not drawn again.
        if (version.version != 0)
            m_pictures->remove(versionUrl(path, version.version));
        version.identity = identity;
        version.version = g_nextFileVersion.fetch_add(1);
    }
    const QUrl url = versionUrl(path, version.version);
    files.urls.insert(path, url);
    return url;
}

QUrl ThemeDocument::versionUrl(const QString &path, quint64 version)
{
    QUrl url = QUrl::fromLocalFile(path);
    // The query makes the URL differ per version while the local path stays the same.
    url.setQuery(QStringLiteral("version=") + QString::number(version));
    return url;
}

QVariantMap ThemeDocument::pendingScaleMap() const
{
    QVariantMap map;
    for (auto it = m_pendingScale.cbegin(); it != m_pendingScale.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

const ThemeDocument::LayerFiles &ThemeDocument::layerFiles() const
{
    // Rebuilt only when the document's revision has moved; the sizes and URLs remembered for the
    // old revision go with it.
    if (m_files.revision != m_revision) {
        m_files = LayerFiles();
        m_files.revision = m_revision;
        for (const QFileInfo &info : sortedEntries(m_workDir)) {
            const QString lower = info.fileName().toLower();
            // File names are matched without case; of two that differ only in case, the first in
            // the listing wins.
            if (!m_files.byLowerName.contains(lower))
                m_files.byLowerName.insert(lower, info.absoluteFilePath());
        }
    }
    return m_files;
}

QString ThemeDocument::layerFile(const LayerKind &layer) const
{
    // A layer kind without a file gives an empty path.
    if (!layer.hasFile())
        return {};
    return layerFiles().byLowerName.value(layer.canonicalFileName().toLower());
}

QSize ThemeDocument::imageSize(const LayerKind &layer) const
{
    const QString path = layerFile(layer);
    if (path.isEmpty())
        return {};
    // Sizes are remembered per path for the current revision; an invalid size means no file.
    const LayerFiles &files = layerFiles();
    const auto it = files.sizes.constFind(path);
    if (it != files.sizes.constEnd())
        return it.value();
    // From the shared cache: the decoded picture's size, or its header read once per version.
    const QSize size = m_pictures->imageSize(versionedUrl(path));
    files.sizes.insert(path, size);
    return size;
}

bool ThemeDocument::hasLayer(const LayerKind &layer) const
{
    // The video exists with its element alone; the overlay needs both the video element and its
    // own file; the others need only their file.
    switch (layer.kind) {
    case LayerKind::video:
        return m_elements.contains(QStringLiteral("video"));
    case LayerKind::overlay:
        return m_elements.contains(QStringLiteral("video")) && !layerFile(layer).isEmpty();
    case LayerKind::artwork:
    case LayerKind::background:
    case LayerKind::particle:
        return !layerFile(layer).isEmpty();
    }
    return false;
}

QList<LayerKind> ThemeDocument::layerOrder() const
{
    bool below = false;
    if (const auto it = m_elements.constFind(QStringLiteral("video"));
        it != m_elements.constEnd()) {
        auto b = it->attrs.constFind(QStringLiteral("below"));
        if (b != it->attrs.constEnd()) {
            const QString lower = b.value().toLower();
            // The attribute's value counts in any case: "yes", "true" or "1" put the video below
            // the artwork.
            below = lower == u"yes" || lower == u"true" || lower == u"1";
        }
    }
    QList<LayerKind> order;
    const auto add = [&](const LayerKind &layer) {
        if (hasLayer(layer))
            order.append(layer);
    };
    const auto addVideo = [&] {
        add(LayerKind::of(LayerKind::video));
        add(LayerKind::of(LayerKind::overlay));
    };
    // With below="TRUE" the order is background, video, overlay, artwork 1 to 4, particle;
    // otherwise the video and overlay sit between artwork 2 and 3. Absent layers are skipped.
    add(LayerKind::of(LayerKind::background));
    if (below)
        addVideo();
    add(LayerKind::artworkLayer(1));
    add(LayerKind::artworkLayer(2));
    if (!below)
        addVideo();
    add(LayerKind::artworkLayer(3));
    add(LayerKind::artworkLayer(4));
    add(LayerKind::of(LayerKind::particle));
    return order;
}

QPointF ThemeDocument::center(const LayerKind &layer) const
{
    const auto elementCenter = [&](const QString &key) {
        const auto it = m_elements.constFind(key);
        if (it == m_elements.constEnd())
            return QPointF(512, 384);
        return QPointF(finiteNumber(QStringLiteral("x"), it->attrs).value_or(512),
                       finiteNumber(QStringLiteral("y"), it->attrs).value_or(384));
    };
    switch (layer.kind) {
    case LayerKind::artwork:
    case LayerKind::video:
        return elementCenter(layer.elementKey());
    case LayerKind::overlay: {
        const QPointF c = elementCenter(QStringLiteral("video"));
        const auto it = m_elements.constFind(QStringLiteral("video"));
        if (it == m_elements.constEnd())
            return c;
        // The overlay sits at an offset from the video: video at (300, 200) with overlayoffsetx 40
        // puts it at (340, 200).
        return c + QPointF(finiteNumber(QStringLiteral("overlayoffsetx"), it->attrs).value_or(0),
                           finiteNumber(QStringLiteral("overlayoffsety"), it->attrs).value_or(0));
    }
    case LayerKind::background:
    case LayerKind::particle:
        return {512, 384};
    }
    return {512, 384};
}

QSizeF ThemeDocument::size(const LayerKind &layer) const
{
    switch (layer.kind) {
    case LayerKind::background:
    case LayerKind::particle:
        return {1024, 768};
    case LayerKind::video: {
        const auto it = m_elements.constFind(QStringLiteral("video"));
        // Without a video element, or with missing or non-finite w or h, the window is 360x480.
        if (it == m_elements.constEnd())
            return {360, 480};
        return {finiteNumber(QStringLiteral("w"), it->attrs).value_or(360),
                finiteNumber(QStringLiteral("h"), it->attrs).value_or(480)};
    }
    case LayerKind::artwork:
    case LayerKind::overlay: {
        const QSize pixels = imageSize(layer);
        const QSizeF base = pixels.isValid() ? QSizeF(pixels) : kMissingImage;
        const double scale = m_pendingScale.value(layer.key(), 1.0);
        // A 400x300 picture at pending scale 0.5 draws as 200x150; a picture of unknown size draws
        // as 200x200 times the scale.
        return base * scale;
    }
    }
    return kMissingImage;
}

AnimSpec ThemeDocument::animSpec(const LayerKind &layer) const
{
    const QString key = layer.elementKey();
    const auto it = m_elements.constFind(key);
    // A layer with no element key, or whose element is absent, gets a default spec.
    if (key.isEmpty() || it == m_elements.constEnd())
        return AnimSpec();
    return AnimSpec::fromAttributes(it->attrs);
}

QImage ThemeDocument::image(const LayerKind &layer) const
{
    const QString path = layerFile(layer);
    if (path.isEmpty())
        return {};
    return m_pictures->image(versionedUrl(path));
}

QString ThemeDocument::layerFileURL(const LayerKind &layer) const
{
    return layerFile(layer);
}

std::optional<LayerKind> ThemeDocument::layerAt(const QPointF &stagePoint) const
{
    const QList<LayerKind> order = layerOrder();
    // Walks from the topmost layer down, so the first layer that contains the point is the one
    // drawn on top.
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        const QPointF c = center(*it);
        const QSizeF s = size(*it);
        // A layer without an element key, or without a finite r, is tested unrotated.
        double r = 0;
        if (const QString key = it->elementKey(); !key.isEmpty()) {
            if (const auto e = m_elements.constFind(key); e != m_elements.constEnd())
                r = finiteNumber(QStringLiteral("r"), e->attrs).value_or(0);
        }
        // The point in the layer's own, unrotated frame.
        const QPointF local = QTransform().rotate(-r).map(stagePoint - c);
        // For a 200x100 layer turned 90 degrees, a point 80 below its centre maps to 80 along the
        // local x axis and hits (80 ≤ 100), though unrotated it would miss (80 > 50).
        if (std::fabs(local.x()) <= s.width() / 2 && std::fabs(local.y()) <= s.height() / 2)
            return *it;
    }
    return std::nullopt;
}

void ThemeDocument::storeElement(const ThemeElement &element)
{
    // Replaces any element with the same tag, and every edit of an element reaches the view
    // through elementsChanged.
    m_elements.insert(element.tag, element);
    emit elementsChanged();
}

void ThemeDocument::setCenter(const QPointF &point, const LayerKind &layer)
{
    // A copy of the existing element, or a blank one carrying the tag when none exists.
    const auto take = [&](const QString &key) {
        ThemeElement element = m_elements.value(key);
        element.tag = key;
        return element;
    };
    switch (layer.kind) {
    case LayerKind::artwork:
    case LayerKind::video: {
        ThemeElement element = take(layer.elementKey());
        element.attrs.insert(QStringLiteral("x"), numberText(point.x()));
        element.attrs.insert(QStringLiteral("y"), numberText(point.y()));
        storeElement(element);
        break;
    }
    case LayerKind::overlay: {
        ThemeElement element = take(QStringLiteral("video"));
        const double vx = finiteNumber(QStringLiteral("x"), element.attrs).value_or(512);
        const double vy = finiteNumber(QStringLiteral("y"), element.attrs).value_or(384);
        // The overlay keeps offsets from the video's centre: point (340, 200) with the video at
        // (300, 200) stores "40" and "0".
        element.attrs.insert(QStringLiteral("overlayoffsetx"), numberText(point.x() - vx));
        element.attrs.insert(QStringLiteral("overlayoffsety"), numberText(point.y() - vy));
        storeElement(element);
        break;
    }
    case LayerKind::background:
    case LayerKind::particle:
        break;
    }
}

void ThemeDocument::setSize(const QSizeF &size, const LayerKind &layer)
{
    switch (layer.kind) {
    case LayerKind::video: {
        ThemeElement element = m_elements.value(QStringLiteral("video"));
        element.tag = QStringLiteral("video");
        // Each side is kept at 8 points or more, and a non-finite side becomes 8.
        const auto side = [](double v) { return std::isfinite(v) ? std::max(v, 8.0) : 8.0; };
        element.attrs.insert(QStringLiteral("w"), numberText(side(size.width())));
        element.attrs.insert(QStringLiteral("h"), numberText(side(size.height())));
        storeElement(element);
        break;
    }
    case LayerKind::artwork:
    case LayerKind::overlay: {
        double factor;
        const QSize pixels = imageSize(layer);
        // Only the width sets the factor, so the picture keeps its aspect ratio: a 400-pixel-wide
        // picture resized to 100 gives 0.25. A zero-width picture keeps 1.0.
        if (pixels.isValid())
            factor = pixels.width() > 0 ? size.width() / pixels.width() : 1.0;
        else
            factor = size.width() / kMissingImage.width();
        // Below 0.05, and NaN too because every comparison with it fails, the factor becomes 0.05.
        if (!(factor >= 0.05)) // also a factor that is not a number
            factor = 0.05;
        // Only an infinite factor is left here, and it changes nothing.
        if (!std::isfinite(factor))
            return;
        m_pendingScale.insert(layer.key(), factor);
        emit pendingScaleChanged();
        break;
    }
    case LayerKind::background:
    case LayerKind::particle:
        break;
    }
}

void ThemeDocument::setPendingScale(const QString &key, double factor)
{
    // Non-finite, zero and negative factors are ignored.
    if (!std::isfinite(factor) || factor <= 0)
        return;
    m_pendingScale.insert(key, factor);
    emit pendingScaleChanged();
}

QString ThemeDocument::attribute(const QString &name, const LayerKind &layer) const
{
    const QString key = layer.elementKey();
    if (key.isEmpty())
        return {};
    const auto it = m_elements.constFind(key);
    if (it == m_elements.constEnd())
        return {};
    // The exact name first, then its lower-case form; an empty result does not tell a missing
    // attribute from an empty one.
    auto a = it->attrs.constFind(name);
    if (a == it->attrs.constEnd())
        a = it->attrs.constFind(name.toLower());
    return a == it->attrs.constEnd() ? QString() : a.value();
}

void ThemeDocument::setAttribute(const QString &name, const QString &value, const LayerKind &layer)
{
    const QString key = layer.elementKey();
    if (key.isEmpty())
        return;
    ThemeElement element = m_elements.value(key);
    element.tag = key;
    // The attribute is stored under the name exactly as given, creating the element if it was
    // absent.
    element.attrs.insert(name, value);
    storeElement(element);
}

QStringList ThemeDocument::orderedAttributeKeys(const QHash<QString, QString> &attrs,
                                                const QStringList &preferred)
{
    return ThemeXMLText::orderedAttributeKeys(attrs, preferred);
}

} // namespace zephyrola
