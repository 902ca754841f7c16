#pragma once

#include "core/ArtFilter.h"
#include "core/Game.h"
#include "core/GameSystem.h"
#include "core/HyperSpinLibrary.h"
#include "core/NavLevel.h"
#include "core/WheelItemListModel.h"
#include "core/WheelItemModel.h"
#include "state/GameExit.h"
#include "state/LetterIndex.h"
#include "themes/HSTheme.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zephyrola {

class AppSettings;
struct BuiltInSystem;
class FolderListingCache;

// The one central state of a run: where the user is, the enabled systems, the entered system's
// games, both selections, the wheel entries, the alphabet menu, the selection's media and the flags
// the root view reads. Every navigation of the keyboard and the controller ends in one of its
// operations; every field notifies its change signal when written.
class AppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the one AppState")
    Q_PROPERTY(zephyrola::NavLevel level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool inGameList READ inGameList NOTIFY levelChanged)
    Q_PROPERTY(QString levelSystem READ levelSystem NOTIFY levelChanged)
    // Lists of GameSystem and Game values.
    Q_PROPERTY(QVariantList systems READ systemsList NOTIFY systemsChanged)
    Q_PROPERTY(int systemCount READ systemCount NOTIFY systemsChanged)
    Q_PROPERTY(bool systemsLoaded READ systemsLoaded NOTIFY systemsChanged)
    Q_PROPERTY(int systemIndex READ systemIndex NOTIFY systemIndexChanged)
    Q_PROPERTY(QVariantList games READ gamesList NOTIFY gamesChanged)
    Q_PROPERTY(int gameCount READ gameCount NOTIFY gamesChanged)
    Q_PROPERTY(int gameIndex READ gameIndex NOTIFY gameIndexChanged)
    Q_PROPERTY(QString gameListProblem READ gameListProblem NOTIFY gamesChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    // The selected system and game; an empty value (empty name) when there is none.
    Q_PROPERTY(
        zephyrola::GameSystem currentSystem READ currentSystemValue NOTIFY currentSystemChanged)
    Q_PROPERTY(zephyrola::Game currentGame READ currentGameValue NOTIFY currentGameChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showThemeEditor READ showThemeEditor WRITE setShowThemeEditor NOTIFY
                   showThemeEditorChanged)
    Q_PROPERTY(
        QString alertMessage READ alertMessage WRITE setAlertMessage NOTIFY alertMessageChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertMessageChanged)
    Q_PROPERTY(bool gameRunning READ gameRunning NOTIFY gameRunningChanged)
    Q_PROPERTY(bool aresRunning READ aresRunning NOTIFY aresRunningChanged)
    Q_PROPERTY(bool alphabetMode READ alphabetMode WRITE setAlphabetMode NOTIFY alphabetModeChanged)
    Q_PROPERTY(QStringList availableLetters READ availableLetters NOTIFY availableLettersChanged)
    Q_PROPERTY(int letterIndex READ letterIndex NOTIFY letterIndexChanged)
    // The wheel entries: the views read them from this model only, an entry at a time.
    Q_PROPERTY(zephyrola::WheelItemListModel *wheelModel READ wheelModel CONSTANT)
    Q_PROPERTY(int wheelCount READ wheelCount NOTIFY wheelItemsChanged)
    Q_PROPERTY(zephyrola::HSTheme currentTheme READ currentThemeValue NOTIFY currentThemeChanged)
    Q_PROPERTY(bool hasTheme READ hasTheme NOTIFY currentThemeChanged)
    Q_PROPERTY(bool themePending READ themePending NOTIFY currentThemeChanged)
    Q_PROPERTY(QUrl currentVideoURL READ currentVideoURL NOTIFY currentVideoURLChanged)
    Q_PROPERTY(QUrl currentImageURL READ currentImageURL NOTIFY currentImageURLChanged)
    Q_PROPERTY(QUrl currentPointerURL READ currentPointerURL NOTIFY currentPointerURLChanged)
    Q_PROPERTY(int navPulse READ navPulse NOTIFY navPulseChanged)
    Q_PROPERTY(QString libraryRoot READ libraryRoot CONSTANT)
    // The preferences this state reads; the settings sheet writes them through it.
    Q_PROPERTY(zephyrola::AppSettings *settings READ settings CONSTANT)
    Q_MOC_INCLUDE("core/AppSettings.h")

public:
    // Starts a game in its emulator and returns at once: an empty text when the emulator started,
    // else the message for the user (nothing was started). onExit is called once, on any thread,
    // when the emulator has ended, with the message for the user when that was a failed launch.
    using GameLauncher =
        std::function<QString(const BuiltInSystem &, const Game &, GameExit onExit)>;
    // Starts ares on its own, without a game, and returns at once: an empty text when it started,
    // else the message for the user. onExit is called once, on any thread, when that ares ends.
    using AresOpener = std::function<QString(std::function<void()> onExit)>;
    // Converts an FLV preview in the background and calls `done` (on any thread) with the MP4 once
    // it exists; never calls it when the conversion fails.
    using PreviewConverter =
        std::function<void(const QUrl &flv, std::function<void(const QUrl &mp4)> done)>;
    // Where themes come from: the answer already at hand (nothing when the theme has not been built
    // yet), and a background build that answers later on the context's thread.
    using ThemeResult = std::optional<HSTheme>;
    struct ThemeSource
    {
        std::function<std::optional<ThemeResult>(const QString &system, const QString &theme,
                                                 const QString &video)>
            cached;
        std::function<void(const QString &system, const QString &theme, const QString &video,
                           QObject *context, std::function<void(ThemeResult)> done)>
            loadAsync;
    };

    // settings: the preferences read and written (never null). libraryRoot: ~/Zephyrola when
    // empty; its files are looked up through `listings`. The services (prefetcher, launcher,
    // preview converter, theme source) are handed in by the program's wiring; until then the state
    // works without them.
    AppState(AppSettings *settings, const QString &libraryRoot,
             std::shared_ptr<FolderListingCache> listings, QObject *parent = nullptr);
    ~AppState() override;

    // Where the wheel art around the selection is sent for background loading.
    using Prefetcher = std::function<void(const QList<QUrl> &urls)>;
    void setPrefetcher(Prefetcher prefetcher) { m_prefetcher = std::move(prefetcher); }
    void setLauncher(GameLauncher launcher) { m_launcher = std::move(launcher); }
    void setAresOpener(AresOpener opener) { m_aresOpener = std::move(opener); }
    void setPreviewConverter(PreviewConverter converter) { m_converter = std::move(converter); }
    void setThemeSource(ThemeSource source) { m_themeSource = std::move(source); }
    // The judge of "hide games without wheel art", whose answers are kept between entries; the
    // state has one of its own until it is given one.
    void setArtFilter(std::shared_ptr<ArtFilter> filter);

    // A system's game list as entering it needs it: the enabled games (filtered by wheel art when
    // asked), each one's wheel art and the letter buckets.
    struct GameList
    {
        QList<Game> games;
        LetterIndex letters;
        // The wheel entries (each game's wheel art); made with the list, so the GUI thread only
        // swaps them in.
        QList<WheelItemModel> wheelItems;
        // Why no game came out (the list is missing, unreadable or empty), with the list's path.
        QString problem;
    };
    // With hideGamesWithoutArt, only the games whose wheel art that filter finds to be an image.
    // From a list file of judgeWhileReadingFromBytes on, the wheel folder's pictures are judged
    // while the list is read.
    static GameList readGameList(const HyperSpinLibrary &library, const QString &system,
                                 ArtFilter *hideGamesWithoutArt);
    static constexpr qint64 judgeWhileReadingFromBytes = 1024 * 1024;
    // Where game lists are read: runs `read` somewhere and calls `done` with its result on the
    // context's thread. Unset, the list is read at once on the calling thread; the program reads
    // it on a worker so that the screen keeps drawing.
    using GameListRunner = std::function<void(std::function<GameList()> read, QObject *context,
                                              std::function<void(const GameList &)> done)>;
    void setGameListRunner(GameListRunner runner) { m_gameListRunner = std::move(runner); }

    AppSettings *settings() const { return m_settings; }
    const HyperSpinLibrary &library() const { return m_library; }
    QString libraryRoot() const;

    NavLevel level() const { return m_level; }
    bool inGameList() const { return m_level.isGameList(); }
    QString levelSystem() const { return m_level.system(); }
    const QList<GameSystem> &systems() const { return m_systems; }
    int systemCount() const { return int(m_systems.size()); }
    // False until the system list has been read once: an empty list means "not known yet" until
    // then, not "nothing enabled".
    bool systemsLoaded() const { return m_systemsLoaded; }
    int systemIndex() const { return m_systemIndex; }
    const QList<Game> &games() const { return m_games; }
    int gameCount() const { return int(m_games.size()); }
    int gameIndex() const { return m_gameIndex; }
    // Why the entered system has no games (its list is missing, unreadable or empty), with the
    // list's path; empty otherwise.
    QString gameListProblem() const { return m_gameListProblem; }
    int selectedIndex() const { return m_level.isGameList() ? m_gameIndex : m_systemIndex; }
    std::optional<GameSystem> currentSystem() const;
    std::optional<Game> currentGame() const;

    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool show);
    bool showThemeEditor() const { return m_showThemeEditor; }
    void setShowThemeEditor(bool show);
    // The alert's text; empty when no alert is shown (and for an alert with an empty text).
    QString alertMessage() const { return m_alertMessage; }
    // Whether an alert is shown: after setAlertMessage() with any text, an empty one included,
    // until clearAlert() (or setAlertMessage() with a null string).
    bool hasAlert() const { return m_hasAlert; }
    void setAlertMessage(const QString &message);
    // Takes the alert away (the user acknowledged it).
    Q_INVOKABLE void clearAlert();
    bool gameRunning() const { return m_gameRunning; }
    // True while an ares started by openAres() runs: the controller belongs to it, as to a game.
    bool aresRunning() const { return m_aresRunCount > 0; }
    bool alphabetMode() const { return m_alphabetMode; }
    void setAlphabetMode(bool on);
    QStringList availableLetters() const { return m_availableLetters; }
    int letterIndex() const { return m_letterIndex; }

    const QList<WheelItemModel> &wheelItems() const { return m_wheel->items(); }
    int wheelCount() const { return m_wheel->count(); }
    WheelItemListModel *wheelModel() const { return m_wheel; }

    const std::optional<HSTheme> &currentTheme() const { return m_currentTheme; }
    bool hasTheme() const { return m_currentTheme.has_value(); }
    // True while the selection's theme is being built in the background.
    bool themePending() const { return m_themePending; }
    QUrl currentVideoURL() const { return m_currentVideoURL; }
    QUrl currentImageURL() const { return m_currentImageURL; }
    QUrl currentPointerURL() const { return m_currentPointerURL; }

    int navPulse() const { return m_navPulse; }
    int lastNavDir() const { return m_lastNavDir; }
    // True from the moment the selected system's wheel art starts being judged ahead of an entry
    // until that has ended or was stopped; lets a test wait for it.
    bool judgingAhead() const { return m_judgeAheadStop != nullptr; }
    // How many media refreshes have run; lets a test observe the debounce.
    int mediaRefreshCount() const { return m_mediaRefreshCount; }
    bool mediaRefreshPending() const { return m_mediaRefreshTimer.isActive(); }

    // The letter bucket of a title: its first character in upper case when it is a letter, else
    // "#".
    Q_INVOKABLE static QString letterKey(const QString &title);

    // The letter art of a system as a file URL string, or "" when there is none.
    Q_INVOKABLE QString letterImageURL(const QString &system, const QString &letter) const;

    // Debounce of the media refresh after a move.
    static constexpr int mediaRefreshDelayMs = 160;
    // Wheel art is prefetched for this many entries on either side of the selection.
    static constexpr int prefetchRadius = 16;

public slots:
    void loadSystems();
    void reloadSystems();
    void rebuildSystemWheel();
    void prefetchWheelImages();
    void move(int step);
    void scheduleMediaRefresh();
    void enterSelectedSystem();
    void back();
    void jumpLetter(int direction);
    void openAlphabetMenu();
    void moveLetter(int step);
    void confirmLetter();

    void refreshMedia();
    void launchSelectedGame();
    // Brings the window back after a game; a failed launch's message then shows in the alert.
    void gameDidExit(const QString &failure = QString());
    // Starts ares on its own (to map a controller); when it cannot start, its message shows in the
    // alert. The settings stay as they are.
    void openAres();

signals:
    void levelChanged();
    void systemsChanged();
    void systemIndexChanged();
    void gamesChanged();
    void gameIndexChanged();
    void selectedIndexChanged();
    void currentSystemChanged();
    void currentGameChanged();
    void showSettingsChanged();
    void showThemeEditorChanged();
    void alertMessageChanged();
    void gameRunningChanged();
    void aresRunningChanged();
    void alphabetModeChanged();
    void availableLettersChanged();
    void letterIndexChanged();
    void wheelItemsChanged();
    void currentThemeChanged();
    void currentVideoURLChanged();
    void currentImageURLChanged();
    void currentPointerURLChanged();
    void navPulseChanged();
    // After every media refresh.
    void mediaRefreshed();
    // When a background theme build for the current selection has answered.
    void themeArrived();
    // A system's game list has been read and is shown.
    void systemEntered();
    // The window is to be hidden while a game runs, and restored (shown, raised, focused, placed
    // above the panels) when it exits. The application connects these to its main window.
    void windowHideRequested();
    void windowRestoreRequested();

private:
    void setLevel(const NavLevel &level);
    void setSystems(const QList<GameSystem> &systems);
    void setSystemIndex(int index);
    void setGames(const QList<Game> &games, const LetterIndex &letters);
    void enterGameList(const GameSystem &system, const GameList &list);
    void clearMedia();
    void setGameIndex(int index);
    void setWheelItems(const QList<WheelItemModel> &items);
    void setGameRunning(bool running);
    void setAvailableLetters(const QStringList &letters);
    void setLetterIndex(int index);
    void setCurrentTheme(const std::optional<HSTheme> &theme);
    void requestTheme(const QString &system, const QString &theme, const QUrl &video);
    void setCurrentVideoURL(const QUrl &url);
    void setCurrentImageURL(const QUrl &url);
    void setCurrentPointerURL(const QUrl &url);
    void endAlphabetMode();
    void afterSelectionMove();
    // While the selection rests on a system in the main menu with "hide games without wheel art"
    // on, its wheel folder is judged in the background at low priority, so that entering it finds
    // the answers kept. Stopped when the selection moves, a system is entered or the systems are
    // read again.
    void judgeWheelArtAhead();
    void stopJudgingAhead();

    QVariantList systemsList() const;
    QVariantList gamesList() const;
    GameSystem currentSystemValue() const { return currentSystem().value_or(GameSystem()); }
    Game currentGameValue() const { return currentGame().value_or(Game()); }
    HSTheme currentThemeValue() const { return m_currentTheme.value_or(HSTheme()); }

    AppSettings *m_settings = nullptr;
    HyperSpinLibrary m_library;
    Prefetcher m_prefetcher;
    GameLauncher m_launcher;
    AresOpener m_aresOpener;
    PreviewConverter m_converter;
    ThemeSource m_themeSource;
    GameListRunner m_gameListRunner;
    // Numbers the game-list reads; a list is shown only when it answers the latest one.
    quint64 m_enterRequest = 0;

    NavLevel m_level;
    QList<GameSystem> m_systems;
    bool m_systemsLoaded = false;
    int m_systemIndex = 0;
    QList<Game> m_games;
    // Letter bucket of each game's title, kept in step with m_games.
    LetterIndex m_letters;
    QString m_gameListProblem;
    int m_gameIndex = 0;
    bool m_showSettings = false;
    bool m_showThemeEditor = false;
    QString m_alertMessage;
    bool m_hasAlert = false;
    bool m_gameRunning = false;
    // How many ares started by openAres() still run.
    int m_aresRunCount = 0;
    bool m_alphabetMode = false;
    QStringList m_availableLetters;
    int m_letterIndex = 0;
    QTimer m_mediaRefreshTimer;
    WheelItemListModel *m_wheel = nullptr;
    // Judges wheel art for "hide games without wheel art", keeping its answers between entries;
    // shared with the list reads under way.
    std::shared_ptr<ArtFilter> m_artFilter = std::make_shared<ArtFilter>();
    // Set to stop the judging ahead under way; null when none is.
    std::shared_ptr<std::atomic<bool>> m_judgeAheadStop;
    std::optional<HSTheme> m_currentTheme;
    // Numbers the theme requests; an answer is used only when it is for the latest one.
    quint64 m_themeRequest = 0;
    bool m_themePending = false;
    QUrl m_currentVideoURL;
    QUrl m_currentImageURL;
    QUrl m_currentPointerURL;
    int m_navPulse = 0;
    int m_lastNavDir = 0;
    int m_mediaRefreshCount = 0;
    // Judges wheel folders ahead of an entry, one at a time, each worker at a low priority (a nice
    // value of its own) so that the screen, the previews and an entry always come first. Last, so
    // that it waits for its work while the rest of the state still stands.
    QThreadPool m_judgeAheadPool;
};

} // namespace zephyrola
