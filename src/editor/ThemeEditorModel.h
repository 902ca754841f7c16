#pragma once

#include "editor/LayerKind.h"
#include "editor/ThemeDocument.h"
#include "editor/ThemeEntry.h"
#include "editor/ThemePackageWriter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QThreadPool;

namespace zephyrola {

class EditorWorker;
class ImageCache;
class ThemeLoader;

// The theme editor's state while it is shown: the systems that have theme packages, the selected
// system's themes with their game-list titles, the search text, the open document, the selected
// layer and a one-line status text. Opening and saving run on the editor's worker thread, one
// for the whole program (EditorWorker), so the screen keeps drawing; a result for a theme the user
// has already left, or for a model that is gone, is dropped. Closing the editor never waits for a
// save: the save finishes on the worker (a program that quits waits for it).
class ThemeEditorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList systems READ systems NOTIFY systemsChanged)
    Q_PROPERTY(QString selectedSystem READ selectedSystemText NOTIFY selectedSystemChanged)
    Q_PROPERTY(QVariantList filteredThemes READ filteredThemesList NOTIFY filteredThemesChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(zephyrola::ThemeDocument *doc READ doc NOTIFY docChanged)
    Q_PROPERTY(QString selectedLayer READ selectedLayerKey WRITE setSelectedLayerKey NOTIFY
                   selectedLayerChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // `libraryRoot` is ~/Zephyrola (tests hand in a temporary folder); the documents read their
    // pictures through `pictures`. Packages are opened and saved within the caps of `loader`, the
    // theme loader whose copy of a theme a save drops, on `worker`; both must outlive the model
    // and its saves.
    ThemeEditorModel(const QString &libraryRoot, ImageCache *pictures, ThemeLoader *loader,
                     EditorWorker *worker, QObject *parent = nullptr);
    // On the user's library (~/Zephyrola), as the editor screen makes it: with the image cache,
    // the theme loader and the editor worker provided to the engine that made it.
    explicit ThemeEditorModel(QObject *parent = nullptr);
    ~ThemeEditorModel() override;

    QStringList systems() const { return m_systems; }
    std::optional<QString> selectedSystem() const { return m_selectedSystem; }
    QString selectedSystemText() const { return m_selectedSystem.value_or(QString()); }
    // Chooses the listed system (nothing for an empty text) without listing its themes.
    void setSelectedSystem(const std::optional<QString> &system);
    QList<ThemeEntry> themes() const { return m_themes; }
    // The selected system's themes are still being listed: their titles come from the system's
    // game list, read off the GUI thread.
    bool listingThemes() const { return m_listingThemes != 0; }
    QList<ThemeEntry> filteredThemes() const;
    QVariantList filteredThemesList() const;
    QString search() const { return m_search; }
    void setSearch(const QString &search);
    ThemeDocument *doc() const { return m_doc; }
    std::optional<LayerKind> selectedLayer() const { return m_selectedLayer; }
    void setSelectedLayer(const std::optional<LayerKind> &layer);
    QString selectedLayerKey() const;
    void setSelectedLayerKey(const QString &key);
    QString status() const { return m_status; }
    // An opening or a save is running.
    bool busy() const { return m_opening || m_saving; }

    // The package file of `themeName` in the selected system, in its real spelling ("FOO.ZIP"),
    // or the path "<name>.zip" would have when there is none.
    QString packagePath(const QString &themeName) const;

    Q_INVOKABLE void reloadSystems();
    // Lists the selected system's packages at once and publishes them (filteredThemesChanged) when
    // their titles have been read; a system with no packages is published at once.
    Q_INVOKABLE void reloadThemes();
    // The system picker: selects `system` (none for an empty text), clears the search and lists
    // the system's themes. The open theme stays open.
    Q_INVOKABLE void selectSystem(const QString &system);
    // Starts opening a theme of the selected system; the previous document is dropped at once.
    Q_INVOKABLE void open(const QString &themeName);
    // Starts saving the open document into its package.
    Q_INVOKABLE void save();
    // The programs and time limit of the saves from now on (the standard ones unless set).
    void setPackageTools(const ThemePackageWriter::Options &tools) { m_tools = tools; }
    // The image chooser's answer for a layer: replaces the layer's image in the open theme (when
    // one is open) and selects the layer. False when the picture could not be taken.
    Q_INVOKABLE bool importImage(const QString &layerKey, const QUrl &file);
    // "Choose an image for <title> (PNG keeps transparency)".
    Q_INVOKABLE static QString importMessage(const QString &layerKey);
    Q_INVOKABLE static QString layerTitle(const QString &layerKey);
    // The status after a save refused because someone changed the package since it was opened.
    static QString changedOnDiskStatus(const QString &themeName);

signals:
    void systemsChanged();
    void selectedSystemChanged();
    void filteredThemesChanged();
    void searchChanged();
    void docChanged();
    void selectedLayerChanged();
    void statusChanged();
    void busyChanged();
    // An opening that was still wanted has ended (doc() holds the theme when it succeeded).
    void openFinished(bool succeeded);
    void saveFinished(bool succeeded);

private:
    QString mediaFolder() const;
    void setStatus(const QString &status);
    void setDoc(ThemeDocument *doc);
    void setBusy(bool opening, bool saving);

    // The image cache of the documents and the theme loader: the engine's when null.
    ImageCache *pictures() const;
    ThemeLoader *loader() const;
    // Where openings and saves run: the worker given, else the engine's, else one of the model's
    // own (made when first needed; the model then waits for its jobs when it goes).
    QThreadPool *worker();

    QString m_libraryRoot;
    ImageCache *m_pictures = nullptr;
    ThemeLoader *m_loader = nullptr;
    EditorWorker *m_worker = nullptr;
    std::unique_ptr<EditorWorker> m_ownWorker;
    ThemePackageWriter::Options m_tools;
    QStringList m_systems;
    std::optional<QString> m_selectedSystem;
    QList<ThemeEntry> m_themes;
    QString m_themesSystem;      // whose themes m_themes holds
    quint64 m_listingThemes = 0; // the listing whose titles are being read; 0: none
    quint64 m_themesRequest = 0;
    QString m_search;
    QPointer<ThemeDocument> m_doc;
    std::optional<LayerKind> m_selectedLayer;
    QString m_status;
    bool m_opening = false;
    bool m_saving = false;
    quint64 m_openRequest = 0;
};

} // namespace zephyrola
