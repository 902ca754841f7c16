/*
 * Serves the theme editor's QML views: it lists the systems whose Media/<system>/Themes folder
 * holds zip packages, lists each system's themes with titles from its game list, opens one package
 * into a ThemeDocument, and saves that document. Reading titles, unpacking and saving run off the
 * GUI thread, and their answers always return through the event loop by way of guiThreadCallback.
 * Request counters (`m_themesRequest`, `m_openRequest`) are taken at each start, so an answer that
 * a later call has overtaken is dropped. The image cache, theme loader and worker are either given
 * to the constructor or looked up from the QML engine that created the model. `busy` follows the
 * separate opening and saving flags.
 */
#include "editor/ThemeEditorModel.h"

#include "base/EngineServices.h"
#include "base/GuiThread.h"
#include "base/LibraryRoot.h"
#include "base/Logging.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"
#include "core/ImageCache.h"
#include "editor/EditorWorker.h"
#include "editor/ThemePackageWriter.h"
#include "themes/ThemeLoader.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zephyrola {

namespace {

QString quoted(const QString &name)
{
    // Names in status text are set in curly double quotes.
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

bool isZip(const QFileInfo &info)
{
    // The suffix is compared lower-cased, so "Theme.ZIP" counts.
    return info.suffix().toLower() == u"zip";
}

// What the status line says after an opening: nothing for a theme read whole, else which fault
// the theme XML has and what a save would lose.
QString openedStatus(const ThemeDocument &doc)
{
    // An empty result clears the status. Other elements that were not read block saving until the
    // file is mended, and the unread layers are listed alongside them. Unread layers alone only
    // delay saving until each is replaced or deleted ("it" for one, "them" for more). Otherwise a
    // non-empty save refusal gives the plain notice.
    if (doc.readProblem().isEmpty())
        return {};
    QString status = QStringLiteral("Opened ") + quoted(doc.themeName()) +
                     QStringLiteral(" with a damaged theme XML (") + doc.readProblem() +
                     QStringLiteral(").");
    const QString refusal = doc.saveRefusal();
    if (!doc.unreadOthers().isEmpty()) {
        QStringList lost;
        if (!doc.unreadLayers().isEmpty())
            lost.append(ThemeDocument::layerTitles(doc.unreadLayers()));
        lost.append(ThemeDocument::elementNames(doc.unreadOthers()));
        status += QStringLiteral(" Not read: ") + lost.join(QStringLiteral(", ")) +
                  QStringLiteral("; it cannot be saved until the file is mended.");
    } else if (!doc.unreadLayers().isEmpty()) {
        status +=
            QStringLiteral(" Not read: ") + ThemeDocument::layerTitles(doc.unreadLayers()) +
            QStringLiteral("; saving waits until you replace or delete ") +
            (doc.unreadLayers().size() == 1 ? QStringLiteral("it.") : QStringLiteral("them."));
    } else if (!refusal.isEmpty()) {
        status += QStringLiteral(" It cannot be saved.");
    }
    return status;
}

// The titles of the system's games by name, from its game list found in any letter case as the
// front end finds it; a list that cannot be read gives none, and the log says why.
QHash<QString, QString> gameTitles(const QString &libraryRoot, const QString &system)
{
    QString problem;
    // Each call reads through a listing cache of its own, shared with nothing else.
    const QList<Game> games = HyperSpinLibrary(libraryRoot, std::make_shared<FolderListingCache>())
                                  .readGameList(system, &problem);
    if (!problem.isEmpty())
        qCWarning(lcEditor).noquote() << problem;
    QHash<QString, QString> titles;
    for (const Game &game : games) {
        // Games without a title are left out, so the caller falls back to the theme's file name.
        if (!game.title.isEmpty())
            titles.insert(game.name, game.title);
    }
    return titles;
}

} // namespace

QString ThemeEditorModel::changedOnDiskStatus(const QString &themeName)
{
    return QStringLiteral("Not saved: ") + quoted(themeName) +
           QStringLiteral(" has changed on disk since it was opened. Open it again to edit it as "
                          "it is now.");
}

ThemeEditorModel::ThemeEditorModel(const QString &libraryRoot, ImageCache *pictures,
                                   ThemeLoader *loader, EditorWorker *worker, QObject *parent)
    : QObject(parent), m_libraryRoot(libraryRoot), m_pictures(pictures), m_loader(loader),
      m_worker(worker)
{
}

bool ThemeEditorModel::importImage(const QString &layerKey, const QUrl &file)
{
    // An unknown key changes nothing and gives false. A known key is selected even when there is
    // no document or the replacement fails, so the inspector shows the layer the user chose.
    const auto layer = LayerKind::fromKey(layerKey);
    if (!layer)
        return false;
    bool replaced = false;
    if (m_doc)
        replaced = m_doc->replaceImageOf(layerKey, file);
    setSelectedLayer(layer);
    return replaced;
}

QString ThemeEditorModel::layerTitle(const QString &layerKey)
{
    const auto layer = LayerKind::fromKey(layerKey);
    return layer ? layer->title() : QString();
}

QString ThemeEditorModel::importMessage(const QString &layerKey)
{
    return QStringLiteral("Choose an image for ") + layerTitle(layerKey) +
           QStringLiteral(" (PNG keeps transparency)");
}

// The constructor QML uses: the default library root and no services, which are looked up from the
// engine when first needed.
ThemeEditorModel::ThemeEditorModel(QObject *parent)
    : ThemeEditorModel(defaultLibraryRoot(), nullptr, nullptr, nullptr, parent)
{
}

namespace {

// `given` when there is one, else the service of its type provided to the engine that made
// `model` (a warning names `what` when there is none).
template <typename T> T *givenOrProvided(T *given, const QObject *model, const char *what)
{
    // When nothing was given, the engine is asked on every call; only worker() keeps what it
    // finds.
    if (given)
        return given;
    T *provided = providedService<T>(qmlEngine(model));
    if (!provided)
        qCWarning(lcEditor) << "no" << what << "was provided to the editor's engine";
    return provided;
}

} // namespace

ImageCache *ThemeEditorModel::pictures() const
{
    return givenOrProvided(m_pictures, this, "image cache");
}

ThemeLoader *ThemeEditorModel::loader() const
{
    return givenOrProvided(m_loader, this, "theme loader");
}

QThreadPool *ThemeEditorModel::worker()
{
    // With neither a given nor a provided worker, the model makes one it owns and keeps using it.
    m_worker = givenOrProvided(m_worker, this, "editor worker");
    if (!m_worker) {
        m_ownWorker = std::make_unique<EditorWorker>();
        m_worker = m_ownWorker.get();
    }
    return m_worker->pool();
}

ThemeEditorModel::~ThemeEditorModel()
{
    // Nothing is waited for (unless the model runs a worker of its own): a running save ends on
    // the worker and its answer is dropped.
}

QString ThemeEditorModel::mediaFolder() const
{
    return m_libraryRoot + QStringLiteral("/Media");
}

void ThemeEditorModel::setStatus(const QString &status)
{
    // Signals only on a real change; the same applies to the other setters below.
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void ThemeEditorModel::setBusy(bool opening, bool saving)
{
    const bool before = busy();
    m_opening = opening;
    m_saving = saving;
    // busyChanged is emitted only when busy() itself flips, not on every change of the two flags.
    if (before != busy())
        emit busyChanged();
}

void ThemeEditorModel::setDoc(ThemeDocument *doc)
{
    if (m_doc == doc)
        return;
    ThemeDocument *old = m_doc;
    m_doc = doc;
    emit docChanged();
    // The old document is deleted from the event loop, not here, so code still handling docChanged
    // in this turn can finish with it.
    if (old)
        old->deleteLater();
}

void ThemeEditorModel::setSelectedSystem(const std::optional<QString> &system)
{
    std::optional<QString> value = system;
    // An empty name counts as no system.
    if (value && value->isEmpty())
        value.reset();
    if (m_selectedSystem == value)
        return;
    m_selectedSystem = value;
    emit selectedSystemChanged();
}

void ThemeEditorModel::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    emit searchChanged();
    // The search is the only filter, so the filtered list changes with it.
    emit filteredThemesChanged();
}

void ThemeEditorModel::setSelectedLayer(const std::optional<LayerKind> &layer)
{
    if (m_selectedLayer == layer)
        return;
    m_selectedLayer = layer;
    emit selectedLayerChanged();
}

QString ThemeEditorModel::selectedLayerKey() const
{
    return m_selectedLayer ? m_selectedLayer->key() : QString();
}

void ThemeEditorModel::setSelectedLayerKey(const QString &key)
{
    setSelectedLayer(LayerKind::fromKey(key));
}

QList<ThemeEntry> ThemeEditorModel::filteredThemes() const
{
    // Matches the search anywhere in the title or the file name, ignoring case.
    if (m_search.isEmpty())
        return m_themes;
    QList<ThemeEntry> result;
    for (const ThemeEntry &entry : m_themes) {
        if (entry.title.contains(m_search, Qt::CaseInsensitive) ||
            entry.name.contains(m_search, Qt::CaseInsensitive))
            result.append(entry);
    }
    return result;
}

QVariantList ThemeEditorModel::filteredThemesList() const
{
    QVariantList list;
    for (const ThemeEntry &entry : filteredThemes())
        list.append(QVariantMap{{QStringLiteral("name"), entry.name},
                                {QStringLiteral("title"), entry.title}});
    return list;
}

void ThemeEditorModel::reloadSystems()
{
    QStringList systems;
    const QFileInfoList entries =
        QDir(mediaFolder()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // A system is a direct sub-folder of Media whose Themes folder holds at least one zip file,
    // hidden ones included. The names are sorted plainly, by code point.
    for (const QFileInfo &entry : entries) {
        if (!entry.isDir())
            continue;
        const QDir themes(entry.absoluteFilePath() + QStringLiteral("/Themes"));
        if (!themes.exists())
            continue;
        const QFileInfoList packages =
            themes.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        if (std::any_of(packages.cbegin(), packages.cend(), isZip))
            systems.append(entry.fileName());
    }
    std::sort(systems.begin(), systems.end());
    if (m_systems != systems) {
        m_systems = systems;
        emit systemsChanged();
    }
    // Only when no system is selected does the first one become selected and get its themes
    // listed; a selected system stays selected even if it is no longer in the list.
    if (!m_selectedSystem) {
        setSelectedSystem(m_systems.isEmpty() ? std::nullopt
                                              : std::optional<QString>(m_systems.first()));
        setSearch(QString());
        reloadThemes();
    }
}

void ThemeEditorModel::reloadThemes()
{
    // The request number is taken before anything else, so any later listing overtakes this one,
    // including the immediate one for an empty folder.
    const quint64 request = ++m_themesRequest;
    QStringList names;
    const QString system = m_selectedSystem.value_or(QString());
    if (m_selectedSystem) {
        const QString folder =
            mediaFolder() + QLatin1Char('/') + system + QStringLiteral("/Themes");
        // Half-written packages of saves that were killed go.
        ThemePackageWriter::removeDeadTemporaries(folder);
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (isZip(entry))
                names.append(entry.completeBaseName());
        }
    }
    // The titles are read off the GUI thread; the answer comes from the event loop.
    const auto publish = [this, request, system, names](const QHash<QString, QString> &titles) {
        // Each theme shows its game title, or its file name when the game list has none. Sorting
        // by title is stable and ignores case, so equal titles keep their listing order. Setting
        // `m_listingThemes` to 0 marks the listing as finished.
        if (request != m_themesRequest)
            return; // a later listing replaces this one
        QList<ThemeEntry> themes;
        for (const QString &name : names)
            themes.append(ThemeEntry{name, titles.value(name, name)});
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(themes.begin(), themes.end(),
                         [&](const ThemeEntry &a, const ThemeEntry &b) {
                             return collator.compare(a.title, b.title) < 0;
                         });
        m_listingThemes = 0;
        m_themes = themes;
        m_themesSystem = system;
        emit filteredThemesChanged();
    };
    // With no packages, the (empty) list is published at once, inside this call.
    if (names.isEmpty())
        return publish({});
    m_listingThemes = request;
    // Another system's themes are not shown while this one's are read.
    if (m_themesSystem != system && !m_themes.isEmpty()) {
        m_themes.clear();
        emit filteredThemesChanged();
    }
    // Titles are read on the global thread pool, not on the editor's worker.
    const auto answer = guiThreadCallback(this, publish);
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [root = m_libraryRoot, system, answer] {
        answer(gameTitles(root, system));
    });
}

void ThemeEditorModel::selectSystem(const QString &system)
{
    // Resets the search and lists again even when the same system is chosen.
    setSelectedSystem(system.isEmpty() ? std::nullopt : std::optional<QString>(system));
    setSearch(QString());
    reloadThemes();
}

QString ThemeEditorModel::packagePath(const QString &themeName) const
{
    const QString folder = mediaFolder() + QLatin1Char('/') + m_selectedSystem.value_or(QString()) +
                           QStringLiteral("/Themes");
    const QString wanted = themeName + QStringLiteral(".zip");
    const QString exact = folder + QLatin1Char('/') + wanted;
    // The exact name is tried first, then a case-insensitive match; if neither exists, the exact
    // path is returned, so unpacking reports the missing package.
    if (QFileInfo(exact).isFile())
        return exact;
    const QString found = ThemeDocument::findFile(wanted, folder);
    return found.isEmpty() ? exact : found;
}

void ThemeEditorModel::open(const QString &themeName)
{
    if (!m_selectedSystem)
        return;
    const QString system = *m_selectedSystem;
    // The new request, the cleared selection and the dropped document come before the name checks,
    // so a rejected name still closes the previous theme and overtakes any opening still running.
    const quint64 request = ++m_openRequest;
    setSelectedLayer(std::nullopt);
    setDoc(nullptr);
    // A theme name is one file name in the system's Themes folder, nothing else.
    if (themeName.isEmpty() || themeName.contains(QLatin1Char('/')) ||
        themeName.contains(QChar(0)) || system.contains(QLatin1Char('/'))) {
        setStatus(QStringLiteral("Couldn't open ") + quoted(themeName) + QLatin1Char('.'));
        setBusy(false, m_saving);
        emit openFinished(false);
        return;
    }
    const QString zip = packagePath(themeName);
    setStatus(QStringLiteral("Opening ") + quoted(themeName) + QStringLiteral("\u2026"));
    setBusy(true, m_saving);
    // The answer always comes from the event loop, never inside this call, however fast the
    // package unpacks: callers see busy until then and get one openFinished afterwards.
    const auto finish = guiThreadCallback(
        this, [this, request, themeName](std::optional<ThemeDocument::Opened> opened,
                                         const QString &refusal) {
            // For an overtaken opening, the work folder's last holder is released on the worker,
            // so removing the folder happens there and not on the GUI thread.
            if (request != m_openRequest) {
                // The user has moved on: this folder will never be shown.
                if (opened) {
                    (void)QtConcurrent::run(
                        worker(), [work = std::move(opened->work)]() mutable { work.reset(); });
                }
                return;
            }
            setBusy(false, m_saving);
            if (!opened) {
                setStatus(QStringLiteral("Couldn't open ") + quoted(themeName) +
                          (refusal.isEmpty() ? QString() : QStringLiteral(": ") + refusal) +
                          QLatin1Char('.'));
                emit openFinished(false);
                return;
            }
            // The document is parented to the model. Its status is set before it is shown, so the
            // damaged-XML notice replaces "Opening…".
            auto *doc = new ThemeDocument(std::move(*opened), pictures(), this);
            setStatus(openedStatus(*doc));
            setDoc(doc);
            emit openFinished(true);
        });
    // The theme engine's caps: the editor opens nothing the front end would refuse to read.
    const ThemeLoader *themes = loader();
    // Without a loader, the default limits and the default theme XML cap are used.
    const ThemePackage::Limits limits = themes ? themes->packageLimits() : ThemePackage::Limits();
    const qint64 xmlCap =
        themes ? themes->options().maxThemeXmlBytes : ThemeLoader::defaultMaxThemeXmlBytes;
    (void)QtConcurrent::run(worker(), [system, themeName, zip, limits, xmlCap, finish] {
        QString refusal;
        auto opened = ThemeDocument::unpack(system, themeName, zip, &refusal, limits, xmlCap);
        finish(std::move(opened), refusal);
    });
}

void ThemeEditorModel::save()
{
    ThemeDocument *doc = m_doc;
    // A second save while one is running, or a save with no document, returns without any
    // saveFinished.
    if (!doc || doc->isSaving())
        return;
    // A theme whose XML was not read whole is never written over with the part that was.
    if (const QString refusal = doc->saveRefusal(); !refusal.isEmpty()) {
        setStatus(refusal);
        // As for every save, the answer comes from the event loop.
        QMetaObject::invokeMethod(
            this, [this] { emit saveFinished(false); }, Qt::QueuedConnection);
        return;
    }
    const QString name = doc->themeName();
    // Until endSave, the document refuses to replace or delete layers. Taking the job clears its
    // pending scale factors, which the job then applies.
    doc->beginSave();
    ThemeDocument::SaveJob job = doc->takeSaveJob();
    job.themes = loader();
    job.tools = m_tools;
    setStatus(QStringLiteral("Saving ") + quoted(name) + QStringLiteral("\u2026"));
    setBusy(m_opening, true);
    // Opening another theme may destroy the document before the save ends; endSave is then
    // skipped, while the job's share of the work folder keeps the folder alive until packing is
    // done.
    QPointer<ThemeDocument> saved(doc);
    // As with opening, the answer comes from the event loop, never inside this call.
    const auto finish =
        guiThreadCallback(this, [this, saved, name](const ThemeDocument::SaveJob::Result &result) {
            if (saved)
                saved->endSave(result);
            setBusy(m_opening, false);
            // A replaced package, a package changed on disk since it was read, and any other
            // failure each get their own status.
            if (result.packed)
                setStatus(QStringLiteral("Saved ") + quoted(name) + QLatin1Char('.'));
            else if (result.changedOnDisk)
                setStatus(changedOnDiskStatus(name));
            else
                setStatus(QStringLiteral("Save failed."));
            emit saveFinished(result.packed);
        });
    (void)QtConcurrent::run(worker(), [job, finish] { finish(job.run()); });
}

} // namespace zephyrola
