#include "state/AppState.h"

#include "base/GuiThread.h"
#include "base/LibraryRoot.h"
#include "base/VariantList.h"
#include "core/AppSettings.h"
#include "core/ArtFilter.h"
#include "core/BuiltInSystem.h"
#include "state/MediaChoice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zephyrola {

namespace {

// Lists longer than this have their wheel art looked up on all cores.
constexpr qsizetype parallelThreshold = 256;

// Letting go of a long list frees every game's texts, a step far longer than a frame: the last
// reference is handed to a worker, which frees it there.
template <typename T> void releaseElsewhere(T &&value)
{
    if (value.size() < 4096)
        return;
    QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { held = T(); });
}

void lowerThisThreadsPriority()
{
#ifdef Q_OS_LINUX
    // On Linux a nice value set for a thread id applies to that thread alone.
    [[maybe_unused]] const int ignored = ::setpriority(PRIO_PROCESS, ::gettid(), 10);
#endif
}

QString urlString(const QUrl &url)
{
    return url.isEmpty() ? QString() : url.toString();
}

// The wheel entries of a game list, from each game's wheel art (empty where there is none).
QList<WheelItemModel> gameWheelItems(const QList<Game> &games, const QList<QUrl> &wheelURLs)
{
    QList<WheelItemModel> items;
    items.reserve(games.size());
    for (qsizetype i = 0; i < games.size(); ++i)
        items.append({games.at(i).name, wheelURLs.value(i), games.at(i).title});
    return items;
}

// Each game's wheel art; long lists in slices on all cores, each slice with one look at the folder.
QList<QUrl> wheelArt(const HyperSpinLibrary &library, const QString &system,
                     const QList<Game> &games)
{
    QStringList names;
    names.reserve(games.size());
    for (const Game &game : games)
        names.append(game.name);
    if (games.size() <= parallelThreshold)
        return library.wheelImageURLs(system, names);
    const qsizetype count = std::clamp<qsizetype>(games.size() / parallelThreshold, 1,
                                                  std::max(QThread::idealThreadCount(), 1) * 4);
    QList<QStringList> slices;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype from = names.size() * i / count;
        slices.append(names.mid(from, names.size() * (i + 1) / count - from));
    }
    const QList<QList<QUrl>> found = QtConcurrent::blockingMapped<QList<QList<QUrl>>>(
        slices, [&](const QStringList &slice) { return library.wheelImageURLs(system, slice); });
    QList<QUrl> urls;
    urls.reserve(games.size());
    for (const QList<QUrl> &slice : found)
        urls.append(slice);
    return urls;
}

} // namespace

AppState::AppState(AppSettings *settings, const QString &libraryRoot,
                   std::shared_ptr<FolderListingCache> listings, QObject *parent)
    : QObject(parent), m_settings(settings),
      m_library(libraryRoot.isEmpty() ? defaultLibraryRoot() : libraryRoot, std::move(listings)),
      m_wheel(new WheelItemListModel(this))
{
    Q_ASSERT(m_settings);
    m_judgeAheadPool.setObjectName(QStringLiteral("com.zephyrola.artahead"));
    m_judgeAheadPool.setMaxThreadCount(1);
    m_mediaRefreshTimer.setSingleShot(true);
    m_mediaRefreshTimer.setTimerType(Qt::PreciseTimer);
    m_mediaRefreshTimer.setInterval(mediaRefreshDelayMs);
    connect(&m_mediaRefreshTimer, &QTimer::timeout, this, &AppState::refreshMedia);
}

AppState::~AppState()
{
    // The judging still running stops at its next file; the pool waits for it as it goes.
    stopJudgingAhead();
}

void AppState::setArtFilter(std::shared_ptr<ArtFilter> filter)
{
    Q_ASSERT(filter);
    stopJudgingAhead();
    m_artFilter = std::move(filter);
}

QString AppState::libraryRoot() const
{
    return m_library.rootPath();
}

std::optional<GameSystem> AppState::currentSystem() const
{
    if (m_systemIndex >= 0 && m_systemIndex < m_systems.size())
        return m_systems.at(m_systemIndex);
    return std::nullopt;
}

std::optional<Game> AppState::currentGame() const
{
    if (m_gameIndex >= 0 && m_gameIndex < m_games.size())
        return m_games.at(m_gameIndex);
    return std::nullopt;
}

QString AppState::letterKey(const QString &title)
{
    return LetterIndex::letterKey(title);
}

QString AppState::letterImageURL(const QString &system, const QString &letter) const
{
    return urlString(m_library.letterImageURL(system, letter));
}

// ---- Field writes: every write notifies, also when the value is unchanged.

void AppState::setLevel(const NavLevel &level)
{
    m_level = level;
    emit levelChanged();
    emit selectedIndexChanged();
    emit currentGameChanged();
}

void AppState::setSystems(const QList<GameSystem> &systems)
{
    m_systems = systems;
    emit systemsChanged();
    emit currentSystemChanged();
}

void AppState::setSystemIndex(int index)
{
    m_systemIndex = index;
    emit systemIndexChanged();
    if (!m_level.isGameList())
        emit selectedIndexChanged();
    emit currentSystemChanged();
}

void AppState::setGames(const QList<Game> &games, const LetterIndex &letters)
{
    QList<Game> oldGames = std::exchange(m_games, games);
    LetterIndex oldLetters = std::exchange(m_letters, letters);
    releaseElsewhere(std::move(oldGames));
    releaseElsewhere(std::move(oldLetters));
    emit gamesChanged();
    emit currentGameChanged();
}

void AppState::setGameIndex(int index)
{
    m_gameIndex = index;
    emit gameIndexChanged();
    if (m_level.isGameList())
        emit selectedIndexChanged();
    emit currentGameChanged();
}

void AppState::setWheelItems(const QList<WheelItemModel> &items)
{
    QList<WheelItemModel> oldItems = m_wheel->items();
    m_wheel->setItems(items);
    releaseElsewhere(std::move(oldItems));
    emit wheelItemsChanged();
}

void AppState::setShowSettings(bool show)
{
    m_showSettings = show;
    emit showSettingsChanged();
}

void AppState::setShowThemeEditor(bool show)
{
    m_showThemeEditor = show;
    emit showThemeEditorChanged();
}

void AppState::setAlertMessage(const QString &message)
{
    m_alertMessage = message;
    m_hasAlert = !message.isNull();
    emit alertMessageChanged();
}

void AppState::clearAlert()
{
    setAlertMessage(QString());
}

void AppState::setGameRunning(bool running)
{
    m_gameRunning = running;
    emit gameRunningChanged();
}

void AppState::setAlphabetMode(bool on)
{
    m_alphabetMode = on;
    emit alphabetModeChanged();
}

void AppState::setAvailableLetters(const QStringList &letters)
{
    m_availableLetters = letters;
    emit availableLettersChanged();
}

void AppState::setLetterIndex(int index)
{
    m_letterIndex = index;
    emit letterIndexChanged();
}

void AppState::setCurrentVideoURL(const QUrl &url)
{
    m_currentVideoURL = url;
    emit currentVideoURLChanged();
}

void AppState::setCurrentImageURL(const QUrl &url)
{
    m_currentImageURL = url;
    emit currentImageURLChanged();
}

void AppState::setCurrentPointerURL(const QUrl &url)
{
    m_currentPointerURL = url;
    emit currentPointerURLChanged();
}

// The alphabet menu belongs to the list it was opened on: it closes whenever the level changes or
// the lists are rebuilt, so it never stays open, invisible, while the keys still act on it.
void AppState::endAlphabetMode()
{
    if (m_alphabetMode)
        setAlphabetMode(false);
}

// ---- QML views of the lists.

QVariantList AppState::systemsList() const
{
    return toVariantList(m_systems);
}

QVariantList AppState::gamesList() const
{
    return toVariantList(m_games);
}

// ---- Navigation.

void AppState::loadSystems()
{
    QMetaObject::invokeMethod(this, &AppState::reloadSystems, Qt::QueuedConnection);
}

void AppState::reloadSystems()
{
    // A game list still being read belongs to the old list of systems.
    ++m_enterRequest;
    stopJudgingAhead();
    const QSet<QString> disabled = m_settings->disabledSystems();
    QList<GameSystem> systems;
    for (const BuiltInSystem &row : BuiltInSystem::all()) {
        if (!disabled.contains(row.key))
            systems.append(GameSystem::make(row.key, row.hyperspinName, row.displayName));
    }
    endAlphabetMode();
    m_systemsLoaded = true;
    setSystems(systems);
    setSystemIndex(std::min(m_systemIndex, std::max(int(systems.size()) - 1, 0)));
    setLevel(NavLevel::mainMenu());
    rebuildSystemWheel();
    refreshMedia();
}

void AppState::rebuildSystemWheel()
{
    QList<WheelItemModel> items;
    items.reserve(m_systems.size());
    const QString mainMenu = QStringLiteral("Main Menu");
    for (const GameSystem &system : m_systems)
        items.append(
            {system.key, m_library.wheelImageURL(mainMenu, system.name), system.displayName});
    setWheelItems(items);
    prefetchWheelImages();
}

void AppState::prefetchWheelImages()
{
    const QList<WheelItemModel> &items = m_wheel->items();
    if (items.isEmpty() || !m_prefetcher)
        return;
    const int selected = selectedIndex();
    const int lower = std::max(selected - prefetchRadius, 0);
    const int upper = std::min(selected + prefetchRadius, int(items.size()) - 1);
    if (lower > upper)
        return;
    QList<QUrl> urls;
    urls.reserve(upper - lower + 1);
    for (int i = lower; i <= upper; ++i) {
        if (!items.at(i).imageURL.isEmpty())
            urls.append(items.at(i).imageURL);
    }
    m_prefetcher(urls);
}

namespace {

// The index step places away from index in a ring of count entries; also from an index left out of
// range.
int wrapped(int index, int step, int count)
{
    return int(((qint64(index) + step) % count + count) % count);
}

} // namespace

void AppState::move(int step)
{
    const bool inGames = m_level.isGameList();
    const int count = int(inGames ? m_games.size() : m_systems.size());
    if (count == 0)
        return;
    const int index = inGames ? m_gameIndex : m_systemIndex;
    const int next = wrapped(index, step, count);
    if (inGames)
        setGameIndex(next);
    else
        setSystemIndex(next);
    m_lastNavDir = step;
    ++m_navPulse;
    emit navPulseChanged();
    afterSelectionMove();
}

void AppState::afterSelectionMove()
{
    stopJudgingAhead();
    prefetchWheelImages();
    scheduleMediaRefresh();
}

void AppState::scheduleMediaRefresh()
{
    // Restarting the single-shot timer drops the pending refresh; the timer dies with this object.
    m_mediaRefreshTimer.start();
}

AppState::GameList AppState::readGameList(const HyperSpinLibrary &library, const QString &system,
                                          ArtFilter *hideGamesWithoutArt)
{
    GameList list;
    // A long list takes a while to read: meanwhile the wheel folder's pictures are judged on the
    // other cores, so the filter below finds their answers kept. Stopped once the list is read.
    std::atomic<bool> listRead = false;
    QThreadPool judgePool;
    QFuture<void> judgedEarly;
    if (hideGamesWithoutArt &&
        QFileInfo(library.gameListPath(system)).size() >= judgeWhileReadingFromBytes) {
        // The task waits for the judging it hands to the shared pool, so it runs on a thread of
        // its own: on a shared pool of one thread (one processor) it would wait for itself.
        judgePool.setObjectName(QStringLiteral("com.zephyrola.artjudge"));
        judgedEarly = QtConcurrent::run(&judgePool, [&library, &system, &listRead,
                                                     hideGamesWithoutArt] {
            const QStringList files = library.wheelImageFiles(system);
            QtConcurrent::blockingMap(files, [&listRead, hideGamesWithoutArt](const QString &file) {
                if (!listRead.load(std::memory_order_relaxed))
                    hideGamesWithoutArt->readsAsImage(file);
            });
        });
    }
    {
        const auto stopJudging = qScopeGuard([&] {
            listRead = true;
            judgedEarly.waitForFinished();
        });
        list.games = library.loadGames(system, &list.problem);
    }
    QList<QUrl> wheelURLs = wheelArt(library, system, list.games);
    if (hideGamesWithoutArt) {
        // A game stays when its wheel art file is present and reads as an image. Only the files
        // found are judged, on all cores, from their first and last bytes (or the answer kept for
        // an unchanged file); nothing goes into the image cache.
        QList<qsizetype> withArt;
        for (qsizetype i = 0; i < wheelURLs.size(); ++i) {
            if (!wheelURLs.at(i).isEmpty())
                withArt.append(i);
        }
        const QList<char> judged =
            QtConcurrent::blockingMapped<QList<char>>(withArt, [&](qsizetype i) {
                return char(hideGamesWithoutArt->readsAsImage(wheelURLs.at(i).toLocalFile()));
            });
        QList<char> usable(wheelURLs.size(), 0);
        for (qsizetype j = 0; j < withArt.size(); ++j)
            usable[withArt.at(j)] = judged.at(j);
        QList<Game> kept;
        QList<QUrl> keptURLs;
        kept.reserve(list.games.size());
        keptURLs.reserve(list.games.size());
        for (qsizetype i = 0; i < list.games.size(); ++i) {
            if (usable.at(i)) {
                kept.append(list.games.at(i));
                keptURLs.append(wheelURLs.at(i));
            }
        }
        list.games = std::move(kept);
        wheelURLs = std::move(keptURLs);
    }
    list.letters = LetterIndex(list.games);
    list.wheelItems = gameWheelItems(list.games, wheelURLs);
    return list;
}

void AppState::enterSelectedSystem()
{
    const auto system = currentSystem();
    if (!system)
        return;
    stopJudgingAhead();
    const quint64 request = ++m_enterRequest;
    auto read = [library = m_library, name = system->name,
                 filter = m_settings->hideGamesWithoutArt() ? m_artFilter : nullptr] {
        return readGameList(library, name, filter.get());
    };
    auto apply = [this, request, key = system->key](const GameList &list) {
        // Dropped when the user has gone elsewhere meanwhile (moved, gone back, entered again).
        const auto selected = currentSystem();
        if (request != m_enterRequest || !selected || selected->key != key)
            return;
        enterGameList(*selected, list);
    };
    if (m_gameListRunner)
        m_gameListRunner(std::move(read), this, std::move(apply));
    else
        apply(read());
}

void AppState::enterGameList(const GameSystem &system, const GameList &list)
{
    endAlphabetMode();
    m_gameListProblem = list.problem;
    setGames(list.games, list.letters);
    setGameIndex(0);
    setLevel(NavLevel::gameList(system.name));
    setWheelItems(list.wheelItems);
    prefetchWheelImages();
    refreshMedia();
    emit systemEntered();
}

void AppState::back()
{
    ++m_enterRequest;
    if (!m_level.isGameList())
        return;
    endAlphabetMode();
    setLevel(NavLevel::mainMenu());
    m_gameListProblem.clear();
    setGames({}, {});
    rebuildSystemWheel();
    refreshMedia();
}

void AppState::jumpLetter(int direction)
{
    if (!m_level.isGameList() || m_games.isEmpty()) {
        move(direction);
        return;
    }
    const int target = m_letters.jumpTarget(m_gameIndex, direction);
    if (target != m_gameIndex)
        setGameIndex(target);
    afterSelectionMove();
}

void AppState::openAlphabetMenu()
{
    if (!m_level.isGameList() || m_games.isEmpty())
        return;
    const QStringList letters = m_letters.letters();
    setAvailableLetters(letters);
    const auto game = currentGame();
    const int position = game ? int(letters.indexOf(m_letters.bucket(m_gameIndex))) : -1;
    setLetterIndex(std::max(position, 0));
    setAlphabetMode(true);
}

void AppState::moveLetter(int step)
{
    const int count = int(m_availableLetters.size());
    if (count == 0)
        return;
    setLetterIndex(wrapped(m_letterIndex, step, count));
}

void AppState::confirmLetter()
{
    if (m_letterIndex >= 0 && m_letterIndex < m_availableLetters.size()) {
        const int found = m_letters.firstOf(m_availableLetters.at(m_letterIndex));
        if (found >= 0) {
            setGameIndex(found);
            afterSelectionMove();
        }
    }
    setAlphabetMode(false);
}

// ---- Media and launch.

void AppState::setCurrentTheme(const std::optional<HSTheme> &theme)
{
    m_currentTheme = theme;
    emit currentThemeChanged();
}

// The theme of the selection: published at once when the loader already has it, else built in the
// background and published when it arrives, unless the selection has moved on meanwhile. Until then
// the selection has no theme, so the front end shows its plain background instead of the previous
// selection's theme.
void AppState::requestTheme(const QString &system, const QString &theme, const QUrl &video)
{
    const quint64 request = ++m_themeRequest;
    const QString videoPath = video.isEmpty() ? QString() : video.toLocalFile();
    if (!m_themeSource.loadAsync) {
        m_themePending = false;
        setCurrentTheme(std::nullopt);
        return;
    }
    if (m_themeSource.cached) {
        if (const auto hit = m_themeSource.cached(system, theme, videoPath)) {
            m_themePending = false;
            setCurrentTheme(*hit);
            return;
        }
    }
    m_themePending = true;
    setCurrentTheme(std::nullopt);
    m_themeSource.loadAsync(system, theme, videoPath, this, [this, request](ThemeResult result) {
        if (request != m_themeRequest)
            return;
        m_themePending = false;
        setCurrentTheme(result);
        emit themeArrived();
    });
}

void AppState::clearMedia()
{
    ++m_themeRequest;
    m_themePending = false;
    setCurrentTheme(std::nullopt);
    setCurrentVideoURL({});
    setCurrentImageURL({});
}

void AppState::refreshMedia()
{
    const MediaChoice choice =
        MediaChoice::choose(m_library, m_level, currentSystem(),
                            m_level.isGameList() ? currentGame() : std::optional<Game>());
    setCurrentPointerURL(choice.pointer);
    if (!choice.hasSelection) {
        clearMedia();
    } else {
        setCurrentVideoURL(choice.video);
        setCurrentImageURL(choice.image);
        if (!choice.flvToConvert.isEmpty() && m_converter) {
            // The refresh runs again when the MP4 is there and the game is still selected.
            m_converter(choice.flvToConvert,
                        guiThreadCallback(this, [this, name = choice.themeName](const QUrl &) {
                            const auto selected = currentGame();
                            if (m_level.isGameList() && selected && selected->name == name)
                                refreshMedia();
                        }));
        }
        requestTheme(choice.themeSystem, choice.themeName, m_currentVideoURL);
    }
    judgeWheelArtAhead();
    ++m_mediaRefreshCount;
    emit mediaRefreshed();
}

void AppState::judgeWheelArtAhead()
{
    stopJudgingAhead();
    const auto system = currentSystem();
    if (m_level.isGameList() || !system || !m_settings->hideGamesWithoutArt())
        return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_judgeAheadStop = stop;
    auto ended = guiThreadCallback(this, [this, stop] {
        if (m_judgeAheadStop == stop)
            stopJudgingAhead();
    });
    m_judgeAheadPool.start(
        [library = m_library, name = system->name, filter = m_artFilter, stop, ended] {
            lowerThisThreadsPriority();
            if (!stop->load())
                filter->judgeUnjudged(library.wheelImageFiles(name), *stop);
            ended();
        });
}

void AppState::stopJudgingAhead()
{
    if (m_judgeAheadStop)
        m_judgeAheadStop->store(true);
    m_judgeAheadStop.reset();
}

void AppState::launchSelectedGame()
{
    if (!m_level.isGameList() || m_gameRunning)
        return;
    const auto system = currentSystem();
    if (!system)
        return;
    const auto row = BuiltInSystem::find(system->key);
    if (!row)
        return;
    const auto game = currentGame();
    if (!game || !m_launcher)
        return;

    setGameRunning(true);
    // May run on any thread: it only posts to the GUI thread, where the state is checked.
    const QString error =
        m_launcher(*row, *game, GameExit(guiThreadCallback(this, [this](const QString &failure) {
            gameDidExit(failure);
        })));
    if (!error.isEmpty()) {
        setGameRunning(false);
        setAlertMessage(error);
        return;
    }
    emit windowHideRequested();
}

void AppState::gameDidExit(const QString &failure)
{
    if (QThread::currentThread() != thread()) {
        guiThreadCallback(this, [this](const QString &failure) { gameDidExit(failure); })(failure);
        return;
    }
    setGameRunning(false);
    emit windowRestoreRequested();
    if (!failure.isEmpty())
        setAlertMessage(failure);
}

void AppState::openAres()
{
    if (!m_aresOpener)
        return;
    const QString error = m_aresOpener(guiThreadCallback(this, [this] {
        m_aresRunCount = qMax(0, m_aresRunCount - 1);
        if (m_aresRunCount == 0)
            emit aresRunningChanged();
    }));
    if (!error.isEmpty()) {
        setAlertMessage(error);
        return;
    }
    // The exit handler only posts to this thread, so the count is up before any end arrives.
    if (++m_aresRunCount == 1)
        emit aresRunningChanged();
}

} // namespace zephyrola
