/*
 * Builds, in drawing order, the layers that a theme's XML and files describe. read locates
 * theme.xml through findFile and reads it within the byte cap. It hands the XML to ThemeXMLParser,
 * then turns the parsed elements into the background, the video window with its bezel, and
 * artworks 1 to 4 through artworkLayer. Each layer is stored with a flag telling whether it needs
 * a preview video. present later filters on that flag for a given video.
 */
#include "themes/ThemeLayerReader.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "themes/ThemeXMLParser.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QUrl>

namespace zephyrola {

namespace {

// Listings sorted by name, so the same package gives the same theme on every file system.
QFileInfoList sortedEntries(const QString &folder)
{
    // Hidden and system entries count too, and folders are listed along with files, so findFile
    // can return a folder's path.
    return QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void appendLayer(ThemeLayerReader::Layers &theme, const ThemeLayer &layer, bool needsVideo)
{
    // The two lists grow together, so needsVideo at index i always describes layers at index i,
    // which present relies on.
    theme.layers.append(layer);
    theme.needsVideo.append(needsVideo);
}

std::optional<ThemeLayer> artworkLayer(int n, const QString &root,
                                       const QHash<QString, Geo> &elements)
{
    // An artwork needs both an "artworkN" element and a file; a file without its element, or an
    // element with neither clip nor picture, gives no layer.
    const QString base = QStringLiteral("artwork") + QString::number(n);
    const auto it = elements.constFind(base);
    if (it == elements.constEnd())
        return std::nullopt;
    const Geo &g = it.value();
    ThemeLayer layer;
    // A clip wins over a picture, tried as .mp4, then .mov, then .m4v; a clip takes its natural
    // size while a picture keeps w and h at 0.
    for (const char *ext : {".mp4", ".mov", ".m4v"}) {
        const QString clip = ThemeLayerReader::findFile(base + QLatin1String(ext), root);
        if (!clip.isEmpty()) {
            layer.kind = ThemeLayer::ArtworkVideo;
            layer.file = clip;
            const QSizeF size = ThemeLayerReader::videoNaturalSize(clip);
            layer.w = size.width();
            layer.h = size.height();
            break;
        }
    }
    if (layer.file.isEmpty()) {
        const QString picture = ThemeLayerReader::findFile(base + QStringLiteral(".png"), root);
        if (picture.isEmpty())
            return std::nullopt;
        layer.kind = ThemeLayer::Artwork;
        layer.file = picture;
    }
    // Only position, rotation and animation come from the element; its width and height are not
    // used for artworks.
    layer.x = g.x;
    layer.y = g.y;
    layer.rotation = g.r;
    layer.anim = g.anim;
    return layer;
}
} // namespace

QString ThemeLayerReader::findFile(const QString &name, const QString &folder)
{
    // Both names are lower-cased before comparing; a missing folder lists nothing and gives an
    // empty string.
    const QString wanted = name.toLower();
    for (const QFileInfo &info : sortedEntries(folder)) {
        if (info.fileName().toLower() == wanted)
            return info.absoluteFilePath();
    }
    return {};
}

QString ThemeLayerReader::themeRoot(const QString &folder)
{
    if (!findFile(QStringLiteral("theme.xml"), folder).isEmpty())
        return folder;
    // Only one level of sub-folders is searched; with no theme XML anywhere the folder itself
    // comes back, and read then finds no theme XML in it.
    for (const QFileInfo &info : sortedEntries(folder)) {
        if (info.isDir() &&
            !findFile(QStringLiteral("theme.xml"), info.absoluteFilePath()).isEmpty())
            return info.absoluteFilePath();
    }
    return folder;
}
std::optional<ThemeLayerReader::Layers> ThemeLayerReader::read(const QString &root,
                                                               qint64 maxThemeXmlBytes)
{
    const QString xmlPath = findFile(QStringLiteral("theme.xml"), root);
    if (xmlPath.isEmpty())
        return std::nullopt;
    QString problem;
    // A file over the cap, or one that cannot be read, is logged with the reason and gives no
    // theme.
    const auto xml = RegularFile::read(xmlPath, maxThemeXmlBytes, &problem);
    if (!xml) {
        qCWarning(lcThemes) << "theme XML not read:" << xmlPath << problem;
        return std::nullopt;
    }
    ThemeXMLParser parser;
    if (!parser.parse(*xml))
        return std::nullopt;
    const QHash<QString, Geo> &elements = parser.elements;

    QList<ThemeLayer> videoLayers;
    bool below = false;
    if (const auto it = elements.constFind(QStringLiteral("video")); it != elements.constEnd()) {
        const Geo &g = it.value();
        below = g.below;
        ThemeLayer window;
        window.kind = ThemeLayer::Video;
        window.x = g.x;
        window.y = g.y;
        // Without a width or height in the element, the window defaults to 360 by 480.
        window.w = g.w.value_or(360);
        window.h = g.h.value_or(480);
        window.rotation = g.r;
        window.borders = g.borders;
        window.borderRound = g.round;
        window.anim = g.anim;
        videoLayers.append(window);
        // The bezel comes after the window so it is drawn over it, offset from the window's centre
        // by overlayX and overlayY, sharing its rotation and animation, at its own size.
        const QString bezel = findFile(QStringLiteral("video.png"), root);
        if (!bezel.isEmpty()) {
            ThemeLayer overlay;
            overlay.kind = ThemeLayer::Artwork;
            overlay.file = bezel;
            overlay.x = g.x + g.overlayX;
            overlay.y = g.y + g.overlayY;
            overlay.rotation = g.r;
            overlay.anim = g.anim;
            videoLayers.append(overlay);
        }
    }

    Layers built;
    const QString background = findFile(QStringLiteral("background.png"), root);
    if (!background.isEmpty()) {
        ThemeLayer layer;
        layer.kind = ThemeLayer::Background;
        layer.file = background;
        // The background always fills the whole stage, centred at 512,384.
        layer.x = 512;
        layer.y = 384;
        layer.w = 1024;
        layer.h = 768;
        appendLayer(built, layer, false);
    }
    const auto appendVideo = [&] {
        for (const ThemeLayer &layer : std::as_const(videoLayers))
            appendLayer(built, layer, true);
    };
    const auto appendArtwork = [&](int n) {
        if (const auto layer = artworkLayer(n, root, elements))
            appendLayer(built, *layer, false);
    };
    // With below false the order is background, artwork1, artwork2, window, bezel, artwork3,
    // artwork4; below moves the window and bezel to just above the background.
    if (below)
        appendVideo();
    appendArtwork(1);
    appendArtwork(2);
    if (!below)
        appendVideo();
    appendArtwork(3);
    appendArtwork(4);
    // No background, no usable artwork and no video element leaves nothing to draw.
    if (built.layers.isEmpty())
        return std::nullopt;
    return built;
}

std::optional<HSTheme> ThemeLayerReader::present(const std::optional<Layers> &entry,
                                                 const QString &video)
{
    if (!entry)
        return std::nullopt;
    // A "file:" URL is accepted as well as a plain path.
    const QString path =
        video.startsWith(QLatin1String("file:")) ? QUrl(video).toLocalFile() : video;
    // QFileInfo::isFile follows links, so a link to a video counts, while a folder or a missing
    // path does not.
    const bool hasVideo = !path.isEmpty() && QFileInfo(path).isFile();
    HSTheme theme;
    for (qsizetype i = 0; i < entry->layers.size(); ++i) {
        // Without a video the window and bezel are dropped, so a theme made only of them gives
        // nothing.
        if (hasVideo || !entry->needsVideo.at(i))
            theme.layers.append(entry->layers.at(i));
    }
    if (theme.layers.isEmpty())
        return std::nullopt;
    return theme;
}

} // namespace zephyrola
