#pragma once

#include "themes/HSTheme.h"
#include "themes/ThemePackage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zephyrola {

class FolderListingCache;
class SWFExporter;

struct ThemeLoaderState;

// Finds a system's or game's HyperSpin theme package (Media/<system>/Themes/<theme>.zip, else
// default.zip; only regular files count), unpacks it safely into the cache folder, converts SWF
// layers, reads its theme XML and builds the ordered layers. Results, "no theme" included, are
// kept in the loader's cache keyed by "<system>/<theme>". The program builds one loader with the
// user's folders and hands it to whoever shows or edits themes; a test builds its own.
//
// The cache folder holds one unpacked copy per package, "<system>-<package name>", reused while
// the package keeps its path, size and time, so every game falling back to default.zip shares one
// copy (and its pictures are decoded once). A refused package is remembered on disk and not tried
// again until its size or time changes; so is an SWF layer whose export failed or ran out of
// processor time (also after its unpacked copy was removed). SWF exports run on workers of their
// own, one layer at a time per package and the newest request first, so a slow one never holds
// up the theme of another package. All copies together stay under an overall cap, the least
// recently used removed first; private folders of a killed run are removed at start.
//
// The preview video is not part of the key: the cache holds the layers with the video window and
// its bezel, and each load() keeps them only when `video` names an existing file. So a theme first
// asked for while its FLV preview was still converting (video empty) gets its video window when
// the caller asks again with the finished MP4 (the refresh after the conversion); layer ids stay
// the same, so the layers already shown keep their animation state.
//
// All functions may be called from any thread; load() blocks, loadAsync() does not.
class ThemeLoader
{
public:
    static constexpr qint64 defaultMaxThemeXmlBytes = 4 * 1024 * 1024;
    struct Options
    {
        QString libraryRoot;                           // ~/Zephyrola
        QString cacheRoot;                             // <GenericCacheLocation>/ZephyrolaThemes
        qint64 maxUnpackedBytes = 256LL * 1024 * 1024; // one package, bytes really written
        int maxEntries = 10000;                        // files and folders of one package
        int unpackProcessorMs = 30000; // one package's processor time; past it, refused
        // One package's clock guard (a stalled disk); a package cut off by it is not refused.
        int unpackTimeoutMs = 120000;
        qint64 maxCacheBytes = 4LL * 1024 * 1024 * 1024;   // all unpacked packages together
        qint64 maxThemeXmlBytes = defaultMaxThemeXmlBytes; // real ones are a few KB
        int exporterCpuSeconds = 2;                        // one SWF layer's processor time
        // One SWF layer's wall-clock guard, for an exporter that hangs without using the
        // processor; a layer cut off by it is tried again later (the machine may just be busy).
        int exporterWallGuardMs = 20000;
        qint64 exporterAddressSpace = 1024LL * 1024 * 1024; // one SWF layer's exporter process
        // Where package names are looked up in any letter case (the program hands in its own).
        std::shared_ptr<FolderListingCache> listings;
        // The SWF exporter; when none is named, the loader looks for one in the environment and
        // the library (SWFExporter::search) when a theme first needs it.
        std::shared_ptr<const SWFExporter> exporter;
        // Called with the freshly unpacked folder after the previous folder has been moved aside
        // and before the new one takes its place (tests make that move fail through it).
        std::function<void(const QString &unpacked)> beforeSwapIn;
    };
    // The user's folders, the limits above and folder listings of their own.
    static Options defaultOptions();

    // A loader with the folders and limits of `options` (folder listings and an exporter of its
    // own when it names none) and an empty cache.
    explicit ThemeLoader(Options options = defaultOptions());
    // Builds not started yet are dropped; one running ends its current step first (an unpacking,
    // one SWF export), and its answer goes nowhere.
    ~ThemeLoader();
    ThemeLoader(const ThemeLoader &) = delete;
    ThemeLoader &operator=(const ThemeLoader &) = delete;

    const Options &options() const;
    // What one package is unpacked within: the bytes, entries and time of the options.
    ThemePackage::Limits packageLimits() const;

    // The theme of `theme` in `system`, or nothing. `video` is the current preview video's path or
    // file URL (empty when there is none yet). Builds on first use, synchronously.
    std::optional<HSTheme> load(const QString &system, const QString &theme, const QString &video);
    // The cached answer without building: nothing when the key has not been built yet, else the
    // cached theme or "no theme" (an inner nothing), as load() would give it for this video.
    std::optional<std::optional<HSTheme>> cached(const QString &system, const QString &theme,
                                                 const QString &video) const;
    // Builds on the theme worker pool and calls `done` later, always queued, on `context`'s thread
    // (nothing is called when `context` is gone). Requests for a key already being built wait for
    // that build: a package is never unpacked twice at once. Every request gets its answer; the
    // caller decides whether it is still wanted.
    void loadAsync(const QString &system, const QString &theme, const QString &video,
                   QObject *context, std::function<void(std::optional<HSTheme>)> done);
    // Forgets "<system>/<name>" and every theme sharing its package, deletes the unpacked folder
    // and any record of a refusal (after a package was rewritten). Waits for a build that is
    // using that folder; a build already running is not cached.
    void invalidateCache(const QString &system, const QString &name);
    // Forgets every cached answer in memory; unpacked folders stay (for tests and benchmarks).
    void clearMemoryCache();

    // The unpacked folder that "<system>/<theme>" uses: "<system>-<package name>" ("/" replaced by
    // "_") for the package it finds, else "<system>-<theme>".
    QString cacheFolder(const QString &system, const QString &theme) const;
    // Removes private unpacking folders left by a run that was killed (at start-up; done anyway
    // before the first unpacking of a run). Folders of a running process stay.
    void removeLeftovers();

private:
    std::unique_ptr<ThemeLoaderState> m_state;
};

} // namespace zephyrola
