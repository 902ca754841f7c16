#pragma once

#include "editor/LayerKind.h"
#include "editor/PackageState.h"
#include "editor/ThemeElement.h"
#include "editor/ThemePackageWriter.h"
#include "themes/AnimSpec.h"
#include "themes/ThemeLoader.h"
#include "themes/ThemePackage.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace zephyrola {

class ImageCache;

class WorkFolder;

// The theme editor's working copy of one theme package: the package unpacked into a private work
// folder, the theme XML's layer elements as text attributes, and the pending scale factors of
// resized image layers. Geometry and attribute edits stay in memory; layer files change in the
// work folder at once; the package changes only through a save.
//
// Used on the GUI thread. Opening (unpack()) and the file work of a save (SaveJob::run()) are
// plain functions that may run on any thread.
class ThemeDocument : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Documents come from the model")
    Q_PROPERTY(QString system READ system CONSTANT)
    Q_PROPERTY(QString themeName READ themeName CONSTANT)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QVariantMap pendingScale READ pendingScaleMap NOTIFY pendingScaleChanged)
    Q_PROPERTY(bool saving READ isSaving NOTIFY savingChanged)

public:
    // What opening a package gives, before the document object is made on the GUI thread.
    struct Opened
    {
        QString system;
        QString themeName;
        QString zipPath;
        QString workFolder;               // the fresh folder the package was unpacked into
        std::shared_ptr<WorkFolder> work; // owns it: the folder goes with the last holder
        QString workDir;                  // the theme root inside it
        ThemeElements elements;
        QStringList otherElements;
        QString readProblem;      // why the theme XML was not read whole; empty when it was
        QStringList unreadLayers; // layer elements named in the part that was not read
        QStringList unreadOthers; // other elements not read, as written: a save would lose them
        bool xmlUnreadable = false;
        ThemePackage::Limits limits; // the caps it was opened with; a save keeps to them too
        PackageState package;        // what the package held when it was read
    };

    // Unpacks `zipPath` into a fresh work folder with the theme engine's safe unpacking within
    // `limits` and reads its theme XML. Nothing when the package cannot be unpacked, holds no
    // theme XML (at the top or in one direct sub-folder) or one larger than `maxThemeXmlBytes`
    // (the editor passes the caps of the program's theme loader); `refusal` then says why for the
    // user when it is more than "cannot be opened". Blocks; any thread.
    static std::optional<Opened>
    unpack(const QString &system, const QString &themeName, const QString &zipPath,
           QString *refusal = nullptr, const ThemePackage::Limits &limits = {},
           qint64 maxThemeXmlBytes = ThemeLoader::defaultMaxThemeXmlBytes);
    // unpack() and the document in one step (blocks; for callers that may wait).
    static std::unique_ptr<ThemeDocument>
    open(const QString &system, const QString &themeName, const QString &zipPath,
         ImageCache *pictures, const ThemePackage::Limits &limits = {},
         qint64 maxThemeXmlBytes = ThemeLoader::defaultMaxThemeXmlBytes);
    // pictures: the cache its layer pictures are read through (the one the canvas draws from).
    ThemeDocument(Opened opened, ImageCache *pictures, QObject *parent = nullptr);
    // The work folder goes with the document (nothing of the user's is in it: the package changes
    // only through a save), or with the end of a save still packing from it.
    ~ThemeDocument() override;

    // <temporary folder>/ZephyrolaThemeEditor-<user id>: the parent of this user's work folders.
    static QString workFoldersRoot();
    // `folder` when it holds a theme XML (any case), else its first direct sub-folder (by name)
    // that does; nothing otherwise.
    static std::optional<QString> themeRoot(const QString &folder);
    // The entry of `folder` whose name, lower-cased, equals `name` lower-cased (first by name).
    static QString findFile(const QString &name, const QString &folder);
    // The number rule: the text under `name`, else under `name` lower-cased, read whole as one
    // C-locale floating-point literal; nothing for absent or other text.
    static std::optional<double> number(const QString &name, const QHash<QString, QString> &attrs);
    // A number as the editor writes it: a plain integer without fractional part, else "%.2f"
    // (C locale); never an integer conversion of a value that does not fit.
    static QString numberText(double value);

    QString system() const { return m_system; }
    QString themeName() const { return m_themeName; }
    QString zipPath() const { return m_zipPath; }
    QString workDir() const { return m_workDir; }
    QString workFolder() const { return m_workFolder; }
    // What the package held when it was opened, or last saved from this document.
    const PackageState &packageState() const { return m_package; }
    const ThemeElements &elements() const { return m_elements; }
    const QStringList &otherElements() const { return m_otherElements; }
    int revision() const { return m_revision; }
    const QHash<QString, double> &pendingScale() const { return m_pendingScale; }
    QVariantMap pendingScaleMap() const;
    bool isSaving() const { return m_saving; }
    // Why the theme XML was not read whole ("line 3: ..."); empty when it was.
    QString readProblem() const { return m_readProblem; }
    // The layer elements the damaged theme XML named but did not give, until the user replaced
    // or deleted them.
    QStringList unreadLayers() const { return m_unreadLayers; }
    // The other elements the damaged theme XML held that were not read ("Sound"): the editor
    // cannot give them anew, so the document is never saved over them.
    QStringList unreadOthers() const { return m_unreadOthers; }
    // Whether the theme XML could not be read at all (not a file, not XML).
    bool xmlUnreadable() const { return m_xmlUnreadable; }
    // Why saving would lose layers the user did not delete (for the status line); empty when the
    // document may be saved.
    QString saveRefusal() const;
    // "Artwork 3, Video Window": the titles of layer elements by their keys.
    static QString layerTitles(const QStringList &keys);
    // "<Sound>, <Music>": other elements by their names (the first ten, then how many more).
    static QString elementNames(const QStringList &names);

    // Layer geometry and attributes, in 1024x768 stage units.
    QList<LayerKind> layerOrder() const;
    bool hasLayer(const LayerKind &layer) const;
    QPointF center(const LayerKind &layer) const;
    QSizeF size(const LayerKind &layer) const;
    AnimSpec animSpec(const LayerKind &layer) const;
    QImage image(const LayerKind &layer) const;
    QString layerFileURL(const LayerKind &layer) const;
    // The pixel size of the layer's image from its file header (cached per revision); invalid
    // when the file is missing or unreadable.
    QSize imageSize(const LayerKind &layer) const;
    // The topmost drawn layer whose rotated frame holds the stage point, if any.
    std::optional<LayerKind> layerAt(const QPointF &stagePoint) const;
    void setCenter(const QPointF &point, const LayerKind &layer);
    void setSize(const QSizeF &size, const LayerKind &layer);
    QString attribute(const QString &name, const LayerKind &layer) const;
    void setAttribute(const QString &name, const QString &value, const LayerKind &layer);
    // The inspector's scale slider: stores a factor as it is (finite values only).
    Q_INVOKABLE void setPendingScale(const QString &key, double factor);

    // The same operations for views, with layers named by their keys ("artwork2", "video", ...).
    Q_INVOKABLE bool hasLayerKey(const QString &key) const;
    Q_INVOKABLE QString attributeOf(const QString &name, const QString &key) const;
    Q_INVOKABLE void setAttributeOf(const QString &name, const QString &value, const QString &key);
    Q_INVOKABLE double pendingScaleOf(const QString &key) const;
    // The inspector's read-out of a layer's scale: the factor as a whole percentage, rounded as
    // printf's "%.0f" rounds (12.5 % shows "12%").
    Q_INVOKABLE QString scaleReadout(const QString &key) const;
    Q_INVOKABLE bool deleteLayerKey(const QString &key);
    Q_INVOKABLE bool replaceImageOf(const QString &key, const QUrl &image);
    // "file:" URL of the layer's file with the file's version as a query: the same URL for as
    // long as the file stays the same, a new one once it changed (seen at the next revision), so
    // the shared image cache decodes each version of a file once. Empty when there is none.
    Q_INVOKABLE QUrl imageUrl(const QString &key) const;

    // Layer files (the work folder changes at once). False when nothing changed.
    bool replaceImage(const LayerKind &layer, const QString &imagePath);
    bool deleteLayer(const LayerKind &layer);
    Q_INVOKABLE void addVideo();
    void ensureElement(const LayerKind &layer);
    void removeLayerFiles(const LayerKind &layer, const QString &keep = QString());

    // The three steps of a save, synchronously, in this order. The package is replaced only while
    // it holds what this document last read or wrote (`changedOnDisk` tells when that refused it).
    void applyPendingScales();
    bool writeXML(QString *error = nullptr);
    bool repackZip(QString *problem = nullptr, const ThemePackageWriter::Options &tools = {},
                   bool *changedOnDisk = nullptr);

    static QImage resampled(const QImage &image, const QSizeF &size);
    static QByteArray pngData(const QImage &image);
    static QStringList orderedAttributeKeys(const QHash<QString, QString> &attrs,
                                            const QStringList &preferred);

    // A save as a value: what to write, taken from the document on the GUI thread and run on any
    // thread. Taking it clears the pending scale factors (they belong to this save).
    struct SaveJob
    {
        QString system;
        QString themeName;
        QString workFolder; // packed whole: every file of the package at its own path
        QString workDir;
        QString zipPath;
        PackageState package; // what the package must still hold to be replaced
        ThemeElements elements;
        QStringList otherElements;
        QHash<QString, double> scales;
        std::shared_ptr<WorkFolder> work; // kept until the save has ended
        ThemePackage::Limits limits;
        // The theme loader whose built copy of the theme a save drops (none: nothing to drop); it
        // must outlive the save.
        ThemeLoader *themes = nullptr;
        ThemePackageWriter::Options tools; // the programs and time limit of the packing

        struct Result
        {
            bool xmlWritten = false;
            bool packed = false;
            bool filesChanged = false;  // a resampled PNG was written
            bool changedOnDisk = false; // refused: the package is no longer what was read
            PackageState package;       // what the package holds after the save
            QString problem;
        };
        // Resamples, writes the theme XML, re-packs and, on success, drops the cached copy of
        // the theme that `themes` holds.
        Result run() const;
    };
    SaveJob takeSaveJob();
    // Marks a save running on another thread (file edits wait for it) and its end.
    void beginSave();
    void endSave(const SaveJob::Result &result);

signals:
    void elementsChanged();
    void revisionChanged();
    void pendingScaleChanged();
    void savingChanged();

private:
    struct LayerFiles
    {
        int revision = -1;
        QHash<QString, QString> byLowerName; // lower-cased name -> path
        mutable QHash<QString, QSize> sizes; // path -> header size
        mutable QHash<QString, QUrl> urls;   // path -> versioned URL
    };
    // What tells one version of a file from the next: its inode, size and change times.
    struct FileIdentity
    {
        quint64 inode = 0;
        qint64 bytes = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileIdentity &) const = default;
    };
    struct FileVersion
    {
        FileIdentity identity;
        quint64 version = 0;
    };
    const LayerFiles &layerFiles() const;
    QString layerFile(const LayerKind &layer) const;
    // The versioned URL of a file of the work folder, checked once per revision.
    QUrl versionedUrl(const QString &path) const;
    static QUrl versionUrl(const QString &path, quint64 version);
    void storeElement(const ThemeElement &element);
    void bumpRevision();
    // Applies scale factors to the PNGs of `workDir`; true when a file was rewritten.
    static bool applyScales(const QString &workDir, const QHash<QString, double> &scales);

    ImageCache *m_pictures;
    QString m_system;
    QString m_themeName;
    QString m_zipPath;
    ThemePackage::Limits m_limits;
    QString m_workFolder;
    std::shared_ptr<WorkFolder> m_work;
    QString m_workDir;
    ThemeElements m_elements;
    QStringList m_otherElements;
    QString m_readProblem;
    QStringList m_unreadLayers;
    QStringList m_unreadOthers;
    bool m_xmlUnreadable = false;
    PackageState m_package; // what the package held when last read or written
    int m_revision = 0;
    QHash<QString, double> m_pendingScale;
    bool m_saving = false;
    mutable LayerFiles m_files;
    mutable QHash<QString, FileVersion> m_versions; // path -> last identity seen and its version
};

} // namespace zephyrola
