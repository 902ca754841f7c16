#include "AppState.h"

#include "AppSettings.h"
#include "ArtFilter.h"
#include "BuiltInSystem.h"
#include "LibraryRoot.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace zephyrola {

namespace {

// Lists longer than this have their wheel art looked up on all cores.
constexpr qsizetype parallelThreshold = 256;

bool isBlank(char16_t c)
{
    return c == u'\t' || QChar::category(char32_t(c)) == QChar::Separator_Space;
}

QVariantMap systemMap(const GameSystem &system)
{
    return {{QStringLiteral("id"), system.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("key"), system.key},
            {QStringLiteral("name"), system.name},
            {QStringLiteral("displayName"), system.displayName}};
}

QVariantMap gameMap(const Game &game)
{
    return {{QStringLiteral("id"), game.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("name"), game.name},
            {QStringLiteral("title"), game.title},
            {QStringLiteral("manufacturer"), game.manufacturer},
            {QStringLiteral("year"), game.year},
            {QStringLiteral("genre"), game.genre},
            {QStringLiteral("rating"), game.rating},
            {QStringLiteral("enabled"), game.enabled},
            {QStringLiteral("cloneOf"), game.cloneOfName()}};
}

QString urlString(const QUrl &url)
{
    return url.isEmpty() ? QString() : url.toString();
}

} // namespace

AppState::AppState(AppSettings *settings, const QString &libraryRoot, QObject *parent)
    : QObject(parent), m_settings(settings ? settings : AppSettings::shared()),
      m_library(libraryRoot.isEmpty() ? defaultLibraryRoot() : libraryRoot),
      m_wheel(new WheelItemListModel(this))
{
    m_mediaRefreshTimer.setSingleShot(true);
    m_mediaRefreshTimer.setTimerType(Qt::PreciseTimer);
    m_mediaRefreshTimer.setInterval(mediaRefreshDelayMs);
    connect(&m_mediaRefreshTimer, &QTimer::timeout, this, &AppState::refreshMedia);
}

AppState::~AppState() = default;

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
    qsizetype start = 0;
    qsizetype end = title.size();
    while (start < end && isBlank(title.at(start).unicode()))
        ++start;
    while (end > start && isBlank(title.at(end - 1).unicode()))
        --end;
    if (start == end)
        return QStringLiteral("#");

    const QString trimmed = title.mid(start, end - start);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype firstEnd = std::max<qsizetype>(graphemes.toNextBoundary(), 1);
    const QString first = trimmed.left(firstEnd);

    char32_t code = first.at(0).unicode();
    if (first.at(0).isHighSurrogate() && first.size() > 1 && first.at(1).isLowSurrogate())
        code = QChar::surrogateToUcs4(first.at(0), first.at(1));
    if (!QChar::isLetter(code) && QChar::category(code) != QChar::Number_Letter)
        return QStringLiteral("#");
    return first.toUpper();
}

QVariantMap AppState::wheelItem(int index) const
{
    return m_wheel->get(index);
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

void AppState::setGames(const QList<Game> &games)
{
    m_games = games;
    m_gameBuckets.clear();
    m_gameBuckets.reserve(games.size());
    for (const Game &game : games)
        m_gameBuckets.append(letterKey(game.title));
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
    m_wheel->setItems(items);
    m_wheelItemsCacheValid = false;
    m_wheelItemsCache.clear();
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
    emit alertMessageChanged();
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
    QVariantList list;
    list.reserve(m_systems.size());
    for (const GameSystem &system : m_systems)
        list.append(systemMap(system));
    return list;
}

QVariantList AppState::gamesList() const
{
    QVariantList list;
    list.reserve(m_games.size());
    for (const Game &game : m_games)
        list.append(gameMap(game));
    return list;
}

QVariantList AppState::wheelItemsList() const
{
    if (!m_wheelItemsCacheValid) {
        m_wheelItemsCache.clear();
        m_wheelItemsCache.reserve(m_wheel->count());
        for (const WheelItemModel &item : m_wheel->items())
            m_wheelItemsCache.append(WheelItemListModel::toMap(item));
        m_wheelItemsCacheValid = true;
    }
    return m_wheelItemsCache;
}

QVariantMap AppState::currentSystemMap() const
{
    const auto system = currentSystem();
    return system ? systemMap(*system) : QVariantMap();
}

QVariantMap AppState::currentGameMap() const
{
    const auto game = currentGame();
    return game ? gameMap(*game) : QVariantMap();
}

// ---- Navigation.

void AppState::loadSystems()
{
    QMetaObject::invokeMethod(this, &AppState::reloadSystems, Qt::QueuedConnection);
}

void AppState::reloadSystems()
{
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

void AppState::rebuildGameWheel(const QString &system)
{
    const HyperSpinLibrary library = m_library;
    const auto lookup = [library, system](const Game &game) {
        return library.wheelImageURL(system, game.name);
    };
    QList<QUrl> urls;
    if (m_games.size() > parallelThreshold) {
        urls = QtConcurrent::blockingMapped<QList<QUrl>>(m_games, lookup);
    } else {
        urls.reserve(m_games.size());
        for (const Game &game : m_games)
            urls.append(lookup(game));
    }
    QList<WheelItemModel> items;
    items.reserve(m_games.size());
    for (qsizetype i = 0; i < m_games.size(); ++i)
        items.append({m_games.at(i).name, urls.at(i), m_games.at(i).title});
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
    prefetchWheelImages();
    scheduleMediaRefresh();
}

void AppState::scheduleMediaRefresh()
{
    // Restarting the single-shot timer drops the pending refresh; the timer dies with this object.
    m_mediaRefreshTimer.start();
}

void AppState::enterSelectedSystem()
{
    const auto system = currentSystem();
    if (!system)
        return;
    QString problem;
    QList<Game> games = m_library.loadGames(system->name, &problem);

    QList<QUrl> wheelURLs;
    if (m_settings->hideGamesWithoutArt()) {
        // A game stays when its wheel art file is present and reads as an image. Only headers are
        // read, on all cores, and nothing goes into the image cache.
        const HyperSpinLibrary library = m_library;
        const QString name = system->name;
        const QList<QUrl> found =
            QtConcurrent::blockingMapped<QList<QUrl>>(games, [library, name](const Game &game) {
                const QUrl url = library.wheelImageURL(name, game.name);
                return (!url.isEmpty() && readsAsImage(url.toLocalFile())) ? url : QUrl();
            });
        QList<Game> kept;
        kept.reserve(games.size());
        wheelURLs.reserve(games.size());
        for (qsizetype i = 0; i < games.size(); ++i) {
            if (!found.at(i).isEmpty()) {
                kept.append(games.at(i));
                wheelURLs.append(found.at(i));
            }
        }
        games = std::move(kept);
    }

    endAlphabetMode();
    m_gameListProblem = problem;
    setGames(games);
    setGameIndex(0);
    setLevel(NavLevel::gameList(system->name));
    if (wheelURLs.size() == m_games.size() && !m_games.isEmpty()) {
        // The filter has already found every game's wheel art: build the wheel from it.
        QList<WheelItemModel> items;
        items.reserve(m_games.size());
        for (qsizetype i = 0; i < m_games.size(); ++i)
            items.append({m_games.at(i).name, wheelURLs.at(i), m_games.at(i).title});
        setWheelItems(items);
        prefetchWheelImages();
    } else {
        rebuildGameWheel(system->name);
    }
    refreshMedia();
}

void AppState::back()
{
    if (!m_level.isGameList())
        return;
    endAlphabetMode();
    setLevel(NavLevel::mainMenu());
    m_gameListProblem.clear();
    setGames({});
    rebuildSystemWheel();
    refreshMedia();
}

void AppState::jumpLetter(int direction)
{
    if (!m_level.isGameList() || m_games.isEmpty()) {
        move(direction);
        return;
    }
    const int count = int(m_games.size());
    // A selection left out of range by an outside write is treated as the nearest end.
    const int i = std::clamp(m_gameIndex, 0, count - 1);
    const QString bucket = m_gameBuckets.at(i);
    int target = m_gameIndex;
    if (direction > 0) {
        for (int j = i + 1; j < count; ++j) {
            if (m_gameBuckets.at(j) != bucket) {
                target = j;
                break;
            }
        }
    } else if (i > 0) {
        const QString runBucket = m_gameBuckets.at(i - 1);
        int m = (runBucket == bucket) ? i : i - 1;
        while (m > 0 && m_gameBuckets.at(m - 1) == runBucket)
            --m;
        target = m;
    }
    if (target != m_gameIndex)
        setGameIndex(target);
    afterSelectionMove();
}

void AppState::openAlphabetMenu()
{
    if (!m_level.isGameList() || m_games.isEmpty())
        return;
    QStringList letters;
    QSet<QString> seen;
    for (const QString &bucket : std::as_const(m_gameBuckets)) {
        if (!seen.contains(bucket)) {
            seen.insert(bucket);
            letters.append(bucket);
        }
    }
    setAvailableLetters(letters);
    const auto game = currentGame();
    const int position = game ? int(letters.indexOf(m_gameBuckets.at(m_gameIndex))) : -1;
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
        const qsizetype found = m_gameBuckets.indexOf(m_availableLetters.at(m_letterIndex));
        if (found >= 0) {
            setGameIndex(int(found));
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

void AppState::refreshMedia()
{
    if (m_level.isGameList()) {
        const QString system = m_level.system();
        setCurrentPointerURL(m_library.pointerImageURL(system));
        const auto game = currentGame();
        if (!game) {
            ++m_themeRequest;
            m_themePending = false;
            setCurrentTheme(std::nullopt);
            setCurrentVideoURL({});
            setCurrentImageURL({});
        } else {
            QString videoFolder = system;
            if (const auto current = currentSystem()) {
                if (const auto row = BuiltInSystem::find(current->key))
                    videoFolder = row->videoFolder;
            }
            const QUrl video = m_library.videoURL(videoFolder, game->name);
            const bool isFlv = QFileInfo(video.toLocalFile()).suffix().toLower() == u"flv";
            // An FLV preview is never published: the player cannot show it. It is converted, and
            // the refresh runs again when the MP4 is there and the game is still selected.
            setCurrentVideoURL(isFlv ? QUrl() : video);
            setCurrentImageURL(m_library.backgroundURL(system, game->name));
            if (isFlv && m_converter) {
                const QPointer<AppState> self(this);
                const QString name = game->name;
                m_converter(video, [self, name](const QUrl &) {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [self, name] {
                            if (!self || !self->m_level.isGameList())
                                return;
                            const auto selected = self->currentGame();
                            if (selected && selected->name == name)
                                self->refreshMedia();
                        },
                        Qt::QueuedConnection);
                });
            }
            requestTheme(system, game->name, m_currentVideoURL);
        }
    } else {
        const QString mainMenu = QStringLiteral("Main Menu");
        setCurrentPointerURL(m_library.pointerImageURL(mainMenu));
        const auto system = currentSystem();
        if (!system) {
            ++m_themeRequest;
            m_themePending = false;
            setCurrentTheme(std::nullopt);
            setCurrentVideoURL({});
            setCurrentImageURL({});
        } else {
            setCurrentVideoURL(m_library.mainMenuVideoURL(system->name));
            setCurrentImageURL(m_library.backgroundURL(system->name, system->name));
            requestTheme(mainMenu, system->name, m_currentVideoURL);
        }
    }
    ++m_mediaRefreshCount;
    emit mediaRefreshed();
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
    const QPointer<AppState> self(this);
    // May run on any thread: it only posts to the GUI thread, where the state is checked.
    GameExit onExit([self](const QString &failure) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, failure] {
                if (self)
                    self->gameDidExit(failure);
            },
            Qt::QueuedConnection);
    });
    const QString error = m_launcher(*row, *game, std::move(onExit));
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
        const QPointer<AppState> self(this);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, failure] {
                if (self)
                    self->gameDidExit(failure);
            },
            Qt::QueuedConnection);
        return;
    }
    setGameRunning(false);
    emit windowRestoreRequested();
    if (!failure.isEmpty())
        setAlertMessage(failure);
}

} // namespace zephyrola
