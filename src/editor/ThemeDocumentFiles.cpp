/*
 * Carries out the editor's changes to layer files in the work folder and the steps of a save:
 * replacing or deleting a layer's files, adding a video element, resampling PNGs by pending scale
 * factors, writing the theme XML and re-packing the package. Each file edit resets the cached
 * listing (`m_files.revision = -1`), and most then bump the revision so views read the files
 * again. While `m_saving` is set, replacing and deleting are refused, because a save packs from
 * this same folder. A save runs either in place (applyPendingScales, writeXML, repackZip in that
 * order) or as beginSave, takeSaveJob, SaveJob::run on any thread, then endSave back on the GUI
 * thread.
 */
#include "base/RegularFile.h"
#include "editor/AtomicFile.h"
#include "editor/ThemeDocument.h"
#include "editor/ThemePackageWriter.h"
#include "editor/ThemeXMLText.h"
#include "editor/WorkFolder.h"
#include "themes/ThemeLoader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cmath>

namespace zephyrola {

namespace {

// Larger pictures than this are not made by resizing a theme layer (and would not fit in memory).
constexpr int kMaxSide = 32768;
// Chosen images are read whole into memory before anything of the layer is touched.
constexpr qint64 kMaxImageBytes = 256LL * 1024 * 1024;

// The element a layer gets when it has none, centred on the 1024x768 stage at 512,384: the video
// gets a 360x480 frame that grows from its centre, and any other key gets a position and no
// animation.
ThemeElement defaultElement(const QString &key)
{
    ThemeElement element;
    element.tag = key;
    if (key == u"video") {
        element.attrs = {{QStringLiteral("x"), QStringLiteral("512")},
                         {QStringLiteral("y"), QStringLiteral("384")},
                         {QStringLiteral("w"), QStringLiteral("360")},
                         {QStringLiteral("h"), QStringLiteral("480")},
                         {QStringLiteral("type"), QStringLiteral("grow")},
                         {QStringLiteral("time"), QStringLiteral("1")},
                         {QStringLiteral("start"), QStringLiteral("center")}};
    } else {
        element.attrs = {{QStringLiteral("x"), QStringLiteral("512")},
                         {QStringLiteral("y"), QStringLiteral("384")},
                         {QStringLiteral("type"), QStringLiteral("none")},
                         {QStringLiteral("time"), QStringLiteral("1")},
                         {QStringLiteral("start"), QStringLiteral("none")},
                         {QStringLiteral("rest"), QStringLiteral("none")}};
    }
    return element;
}

// Reuses the theme XML's existing name in whatever case it has (for example "THEME.XML"), so a
// save overwrites that file instead of adding a second one; "Theme.xml" is used only when there is
// none.
QString themeXmlTarget(const QString &workDir)
{
    const QString found = ThemeDocument::findFile(QStringLiteral("theme.xml"), workDir);
    return found.isEmpty() ? workDir + QStringLiteral("/Theme.xml") : found;
}

bool writeThemeXml(const QString &workDir, const ThemeElements &elements,
                   const QStringList &otherElements, QString *error)
{
    return AtomicFile::write(themeXmlTarget(workDir), ThemeXMLText::write(elements, otherElements),
                             error);
}

} // namespace

// Setting `m_files.revision` to -1 marks the cached listing, sizes and URLs stale, so they are
// built again for the new revision.
void ThemeDocument::bumpRevision()
{
    ++m_revision;
    m_files.revision = -1;
    emit revisionChanged();
}

QImage ThemeDocument::resampled(const QImage &image, const QSizeF &size)
{
    if (image.isNull() || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return {};
    const double w = std::round(size.width());
    const double h = std::round(size.height());
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return {};
    return image.convertToFormat(QImage::Format_ARGB32)
        .scaled(int(w), int(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Empty for a null image or a failed encoding; every caller here takes empty bytes to mean that
// nothing is written.
QByteArray ThemeDocument::pngData(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

void ThemeDocument::ensureElement(const LayerKind &layer)
{
    // Background and particle layers get no element. An element that already exists is left as it
    // is, so its attributes survive a new picture.
    if (layer.kind == LayerKind::background || layer.kind == LayerKind::particle)
        return;
    const QString key = layer.elementKey();
    if (!m_elements.contains(key))
        storeElement(defaultElement(key));
}

// Matches entries by complete base name, lower-cased, against the layer's base name, so files of
// the same layer with other suffixes go too. Hidden and system entries count. A symbolic link is
// removed as a link, never followed into its folder. `keep` spares the file that was just written.
void ThemeDocument::removeLayerFiles(const LayerKind &layer, const QString &keep)
{
    if (!layer.hasFile())
        return;
    const QString base = layer.baseName();
    const QFileInfoList list = QDir(m_workDir).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : list) {
        if (info.completeBaseName().toLower() != base || info.absoluteFilePath() == keep)
            continue;
        if (info.isDir() && !info.isSymLink())
            QDir(info.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(info.absoluteFilePath());
    }
    // Only the listing is marked stale here; callers that change what is shown bump the revision
    // themselves.
    m_files.revision = -1;
}

bool ThemeDocument::replaceImage(const LayerKind &layer, const QString &imagePath)
{
    // Refused while saving. The chosen file is read (at most 256 MiB), decoded and encoded before
    // anything is written, so an unreadable choice, or the layer's own file, leaves the layer's
    // current picture in place.
    if (!layer.hasFile() || m_saving)
        return false;
    // The new picture is read and converted in memory first: an unreadable file, or the layer's
    // own file, never costs the layer its image.
    const std::optional<QByteArray> read = RegularFile::read(imagePath, kMaxImageBytes);
    if (!read)
        return false;
    const QByteArray &bytes = *read;
    QImage decoded;
    if (!decoded.loadFromData(bytes))
        return false;
    QByteArray png;
    // A PNG keeps its exact bytes; any other format the decoder reads is written re-encoded as
    // PNG.
    if (QFileInfo(imagePath).suffix().toLower() == u"png")
        png = bytes; // a PNG is taken byte for byte
    else
        png = pngData(decoded);
    if (png.isEmpty())
        return false;
    const QString destination = m_workDir + QLatin1Char('/') + layer.canonicalFileName();
    if (!AtomicFile::write(destination, png))
        return false;
    // The new file is written first and then passed as `keep`, so clearing the layer's other files
    // cannot remove it.
    removeLayerFiles(layer, destination);
    // The user has given this layer anew: what the damaged file said of it is no longer needed.
    if (layer.kind == LayerKind::artwork)
        m_unreadLayers.removeAll(layer.elementKey());
    // The factor goes back to 1.0 so that a slider value chosen for the old picture is not applied
    // to the new one.
    m_pendingScale.insert(layer.key(), 1.0);
    emit pendingScaleChanged();
    ensureElement(layer);
    bumpRevision();
    return true;
}

bool ThemeDocument::deleteLayer(const LayerKind &layer)
{
    // Returns true whenever no save is running, even when the layer had no files or element.
    // Deleting the video also removes the overlay's files.
    if (m_saving)
        return false;
    removeLayerFiles(layer);
    if (layer.kind == LayerKind::artwork) {
        m_unreadLayers.removeAll(layer.elementKey());
        if (m_elements.remove(layer.elementKey()))
            emit elementsChanged();
    } else if (layer.kind == LayerKind::video) {
        m_unreadLayers.removeAll(QStringLiteral("video"));
        if (m_elements.remove(QStringLiteral("video")))
            emit elementsChanged();
        removeLayerFiles(LayerKind::of(LayerKind::overlay));
    }
    if (m_pendingScale.remove(layer.key()))
        emit pendingScaleChanged();
    bumpRevision();
    return true;
}

void ThemeDocument::addVideo()
{
    // Adds only the element; the video layer has no file until one is imported.
    if (m_elements.contains(QStringLiteral("video")))
        return;
    ensureElement(LayerKind::of(LayerKind::video));
    bumpRevision();
}

bool ThemeDocument::applyScales(const QString &workDir, const QHash<QString, double> &scales)
{
    bool changed = false;
    for (auto it = scales.cbegin(); it != scales.cend(); ++it) {
        const double s = it.value();
        // Factors within 0.001 of 1 are skipped; NaN is skipped as well, since the comparison is
        // false for it. With a factor of 0.5, a 400x300 picture is rewritten as 200x150, under the
        // name it already had.
        if (!(std::fabs(s - 1) > 0.001))
            continue;
        const auto layer = LayerKind::fromKey(it.key());
        // Unknown keys, layers without files, and files that are missing, too large or undecodable
        // are passed over silently, and the other factors are still applied.
        if (!layer || !layer->hasFile())
            continue;
        const QString file = findFile(layer->canonicalFileName(), workDir);
        if (file.isEmpty())
            continue;
        const std::optional<QByteArray> bytes = RegularFile::read(file, kMaxImageBytes);
        const QImage image = bytes ? QImage::fromData(*bytes) : QImage();
        if (image.isNull())
            continue;
        const QByteArray png = pngData(resampled(image, QSizeF(image.size()) * s));
        if (png.isEmpty())
            continue;
        if (AtomicFile::write(file, png))
            changed = true;
    }
    return changed;
}

void ThemeDocument::applyPendingScales()
{
    const bool changed = applyScales(m_workDir, m_pendingScale);
    // The factors are cleared even when some of them wrote nothing, because they belong to this
    // save. The revision changes only when a file did.
    if (!m_pendingScale.isEmpty()) {
        m_pendingScale.clear();
        emit pendingScaleChanged();
    }
    if (changed)
        bumpRevision();
}

bool ThemeDocument::writeXML(QString *error)
{
    return writeThemeXml(m_workDir, m_elements, m_otherElements, error);
}

bool ThemeDocument::repackZip(QString *problem, const ThemePackageWriter::Options &tools,
                              bool *changedOnDisk)
{
    // `known` carries what the package held when it was last read or written; the writer refuses
    // to replace a package that differs and reports this through `changedOnDisk`. `m_package`
    // takes whatever state comes back, whether or not the package was replaced.
    ThemePackageWriter::Known known{m_package};
    const bool replaced =
        ThemePackageWriter::repack(m_workFolder, m_zipPath, m_limits, tools, problem, &known);
    m_package = known.state;
    if (changedOnDisk)
        *changedOnDisk = known.changedOnDisk;
    return replaced;
}

ThemeDocument::SaveJob ThemeDocument::takeSaveJob()
{
    SaveJob job;
    job.system = m_system;
    job.themeName = m_themeName;
    job.workFolder = m_workFolder;
    job.workDir = m_workDir;
    job.zipPath = m_zipPath;
    job.package = m_package;
    job.limits = m_limits;
    job.elements = m_elements;
    job.otherElements = m_otherElements;
    job.scales = m_pendingScale;
    // The shared work folder keeps the folder alive for the job even if the document is destroyed
    // first. `themes` and `tools` are left for the caller to fill.
    job.work = m_work;
    if (!m_pendingScale.isEmpty()) {
        m_pendingScale.clear();
        emit pendingScaleChanged();
    }
    return job;
}

ThemeDocument::SaveJob::Result ThemeDocument::SaveJob::run() const
{
    Result result;
    // `filesChanged` is reported even when a later step fails, so the document still refreshes the
    // resampled files. An XML failure stops the save before packing, with `problem` set.
    result.filesChanged = applyScales(workDir, scales);
    if (!writeThemeXml(workDir, elements, otherElements, &result.problem))
        return result;
    result.xmlWritten = true;
    ThemePackageWriter::Known known{package};
    const bool packed =
        ThemePackageWriter::repack(workFolder, zipPath, limits, tools, &result.problem, &known);
    result.changedOnDisk = known.changedOnDisk;
    result.package = known.state;
    if (!packed)
        return result;
    result.packed = true;
    // The loader's built copy is dropped only after the package was actually replaced.
    if (themes)
        themes->invalidateCache(system, themeName);
    return result;
}

void ThemeDocument::beginSave()
{
    m_saving = true;
    emit savingChanged();
}

// `m_package` moves on only after a save that replaced the package; a refused or failed save
// leaves the state the next save compares against unchanged.
void ThemeDocument::endSave(const SaveJob::Result &result)
{
    m_saving = false;
    // The next save replaces what this one wrote.
    if (result.packed)
        m_package = result.package;
    emit savingChanged();
    // Resampled files change the pictures, so views must read them again even when packing failed.
    if (result.filesChanged)
        bumpRevision();
}

} // namespace zephyrola
