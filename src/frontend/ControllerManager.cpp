#include "frontend/ControllerManager.h"

#include "base/EngineServices.h"
#include "base/Logging.h"
#include "frontend/ActionDispatcher.h"
#include "frontend/AppStateNavigation.h"
#include "state/AppState.h"

#include <QElapsedTimer>
#include <QQmlEngine>

namespace zephyrola {

struct Pressed
{
    bool up, down, left, right, a, b, y;
};

namespace {

Pressed pressedInputs(const GamepadState &s)
{
    const float t = ControllerManager::kStickThreshold;
    return Pressed{s.dpadUp || s.stickUp > t,
                   s.dpadDown || s.stickDown > t,
                   s.dpadLeft || s.stickLeft > t,
                   s.dpadRight || s.stickRight > t,
                   s.a,
                   s.b,
                   s.y};
}

ControllerManager::Clock monotonicClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

} // namespace

ControllerManager::ControllerManager(std::unique_ptr<ControllerInputSource> source, Clock clock,
                                     QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_clock(clock ? clock : monotonicClock())
{
    m_timer.setInterval(kPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ControllerManager::poll);
}

ControllerManager::~ControllerManager()
{
    if (m_sourceHeld)
        m_source->release();
}

ControllerManager *ControllerManager::create(QQmlEngine *engine, QJSEngine *)
{
    ControllerManager *manager = requiredService<ControllerManager>(
        engine, lcController, "controller manager", "controllers do nothing");
    if (manager)
        QQmlEngine::setObjectOwnership(manager, QQmlEngine::CppOwnership);
    return manager;
}

void ControllerManager::attach(AppState *appState)
{
    if (m_stateConnection)
        disconnect(m_stateConnection);
    if (m_editorConnection)
        disconnect(m_editorConnection);
    if (m_aresConnection)
        disconnect(m_aresConnection);
    if (appState) {
        m_aresConnection = connect(appState, &AppState::aresRunningChanged, this,
                                   &ControllerManager::updateSuspension);
        m_stateConnection = connect(appState, &AppState::gameRunningChanged, this,
                                    &ControllerManager::updateSuspension);
        m_editorConnection = connect(appState, &AppState::showThemeEditorChanged, this,
                                     &ControllerManager::updateSuspension);
    }
    attachTarget(std::make_shared<AppStateNavigation>(appState));
}

void ControllerManager::attachTarget(std::shared_ptr<NavigationTarget> target)
{
    m_target = std::move(target);
    if (m_attached) {
        updateSuspension();
        return;
    }
    m_attached = true;
    updateSuspension();
    if (!m_sourceHeld) {
        // Suspended from the start: still show which controller is there.
        m_source->acquire();
        m_source->update();
        refreshControllerName();
        m_source->release();
    }
}

bool ControllerManager::shouldSuspend() const
{
    return m_target && m_target->isAvailable() &&
           (m_target->isGameRunning() || m_target->isEmulatorRunning() ||
            m_target->isThemeEditorShown());
}

void ControllerManager::updateSuspension()
{
    if (!m_attached)
        return;
    const bool wasPolling = m_timer.isActive();
    if (shouldSuspend()) {
        m_timer.stop();
        if (m_sourceHeld) {
            m_source->release();
            m_sourceHeld = false;
        }
        clearInputMemory();
    } else if (!m_sourceHeld) {
        clearInputMemory();
        m_source->acquire();
        m_sourceHeld = true;
        m_source->update();
        refreshControllerName();
        m_timer.start();
    }
    if (wasPolling != m_timer.isActive())
        emit pollingChanged();
}

void ControllerManager::refreshControllerName()
{
    const std::optional<QString> name = m_source->firstControllerName();
    QString value;
    if (name)
        value = name->isEmpty() ? QStringLiteral("Controller") : *name;
    if (value != m_controllerName) {
        m_controllerName = value;
        emit controllerNameChanged();
    }
}

void ControllerManager::clearInputMemory()
{
    m_pUp = m_pDown = m_pLeft = m_pRight = m_pA = m_pB = m_pY = false;
    m_vDir = 0;
}

void ControllerManager::poll()
{
    if (!m_sourceHeld)
        return;
    if (m_source->update())
        refreshControllerName();

    if (!m_target || !m_target->isAvailable() || m_target->isGameRunning() ||
        m_target->isEmulatorRunning() || m_target->isThemeEditorShown()) {
        clearInputMemory();
        return;
    }
    const std::optional<GamepadState> state = m_source->readFirst();
    if (!state) {
        clearInputMemory();
        return;
    }
    const Pressed now = pressedInputs(*state);
    // The target may go away or change while the actions run; keep it for the whole poll.
    const std::shared_ptr<NavigationTarget> target = m_target;
    // One reading is one input, on the screen it was made on: once an action of this poll has
    // changed the screen (the letter menu closed or opened, a game list entered or left), the
    // other buttons pressed in the same reading do nothing there. Their edges are still taken, so
    // they do not act at the next poll either while held.
    const bool inGameList = target->isInGameList();
    const bool menu = target->isAlphabetMode() && inGameList;
    const auto sameScreen = [&] {
        return target->isAvailable() && target->isInGameList() == inGameList &&
               (target->isAlphabetMode() && target->isInGameList()) == menu;
    };
    const auto act = [&](InputAction action, bool repeat = false) {
        if (sameScreen())
            dispatchAction(*target, action, repeat);
    };

    // Up and down repeat while held (after a delay) on the wheel; in the letter menu every move
    // wants a fresh press.
    const int w = now.up ? -1 : (now.down ? +1 : 0);
    const InputAction vertical = w < 0 ? InputAction::Up : InputAction::Down;
    const qint64 time = m_clock();
    if (menu) {
        if (now.up && !m_pUp)
            act(InputAction::Up);
        if (now.down && !m_pDown)
            act(InputAction::Down);
        m_vDir = 0;
    } else if (w == 0) {
        m_vDir = 0;
    } else if (w == m_vDir) {
        if (time >= m_vNextFire) {
            m_vNextFire = time + kRepeatIntervalMs;
            act(vertical, true);
        }
    } else {
        m_vDir = w;
        m_vNextFire = time + kRepeatDelayMs;
        act(vertical);
    }
    m_pUp = now.up;
    m_pDown = now.down;

    if (now.left && !m_pLeft)
        act(InputAction::Left);
    m_pLeft = now.left;
    if (now.right && !m_pRight)
        act(InputAction::Right);
    m_pRight = now.right;
    if (now.a && !m_pA)
        act(InputAction::Accept);
    m_pA = now.a;
    // A game that has just started takes the controller; B or Y in the same reading must not
    // change the front end behind it.
    if (target->isGameRunning()) {
        clearInputMemory();
        return;
    }
    if (now.b && !m_pB)
        act(InputAction::Back);
    m_pB = now.b;
    if (now.y && !m_pY)
        act(InputAction::LetterMenu);
    m_pY = now.y;
}

} // namespace zephyrola
