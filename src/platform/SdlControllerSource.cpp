/*
 * Polls the first connected SDL game controller. acquire() starts SDL's controller subsystem and
 * marks the source active. update() must then run before any read: it lists the controllers by
 * instance id and opens the first one. readFirst() and firstControllerName() only report what the
 * last update() found. release(), also run by the destructor, closes the controller, forgets the
 * list and shuts the subsystem down, so a later acquire() starts afresh.
 */
#include "platform/SdlControllerSource.h"

#include "base/Logging.h"

#include <SDL.h>

#include <QLoggingCategory>

#include <algorithm>

namespace zephyrola {

SdlControllerSource::~SdlControllerSource()
{
    release();
}

void SdlControllerSource::acquire()
{
    // A repeated acquire() does nothing. A failed init leaves the source inactive, so update()
    // keeps returning false.
    if (m_active)
        return;
    // The program keeps its own handling of SIGINT and SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window belongs to Qt; SDL reads the pad whichever window has focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        qCWarning(lcController) << "Game controllers unavailable:" << SDL_GetError();
        return;
    }
    // States are polled; queued events would only pile up.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    m_active = true;
}

void SdlControllerSource::release()
{
    if (!m_active)
        return;
    closeController();
    m_ids.clear();
    m_firstName.clear();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    m_active = false;
}

void SdlControllerSource::closeController()
{
    if (m_controller)
        SDL_GameControllerClose(m_controller);
    m_controller = nullptr;
    m_controllerId = -1;
}

bool SdlControllerSource::update()
{
    if (!m_active)
        return false;
    SDL_GameControllerUpdate();

    QList<qint32> ids;
    int firstIndex = -1;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        // Only joysticks with a game-controller mapping are listed. Instance ids are new on each
        // replug, so a reconnected pad counts as a change even at the same index.
        if (!SDL_IsGameController(i))
            continue;
        if (firstIndex < 0)
            firstIndex = i;
        ids.append(SDL_JoystickGetDeviceInstanceID(i));
    }
    const bool changed = ids != m_ids;
    m_ids = ids;

    if (ids.isEmpty()) {
        closeController();
        m_firstName.clear();
    } else if (!m_controller || m_controllerId != ids.first() ||
               !SDL_GameControllerGetAttached(m_controller)) {
        closeController();
        m_controller = SDL_GameControllerOpen(firstIndex);
        if (m_controller) {
            m_controllerId = ids.first();
            // Values read right after opening are not filled in until the next update.
            SDL_GameControllerUpdate();
        } else {
            qCWarning(lcController) << "Cannot open game controller:" << SDL_GetError();
        }
        // The name is read by device index, so a pad that fails to open still gives its name.
        const char *name = SDL_GameControllerNameForIndex(firstIndex);
        m_firstName = name ? QString::fromUtf8(name).trimmed() : QString();
    }
    return changed;
}

std::optional<QString> SdlControllerSource::firstControllerName() const
{
    // Empty list gives nothing; a connected pad without a name gives an empty string.
    if (m_ids.isEmpty())
        return std::nullopt;
    return m_firstName;
}

std::optional<GamepadState> SdlControllerSource::readFirst() const
{
    if (!m_controller)
        return std::nullopt;
    const auto button = [this](SDL_GameControllerButton b) {
        return SDL_GameControllerGetButton(m_controller, b) != 0;
    };
    const auto axis = [this](SDL_GameControllerAxis a) {
        // Raw values run from -32768 to 32767; dividing by 32767 and clamping maps -32768 to
        // exactly -1.
        return std::clamp(SDL_GameControllerGetAxis(m_controller, a) / 32767.0f, -1.0f, 1.0f);
    };
    GamepadState s;
    s.dpadUp = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    s.dpadDown = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    s.dpadLeft = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    s.dpadRight = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    const float x = axis(SDL_CONTROLLER_AXIS_LEFTX);
    const float y = axis(SDL_CONTROLLER_AXIS_LEFTY);
    // SDL's y axis grows downwards.
    s.stickUp = std::max(0.0f, -y);
    // For example, y = -0.5 gives stickUp 0.5 and stickDown 0.
    s.stickDown = std::max(0.0f, y);
    s.stickLeft = std::max(0.0f, -x);
    s.stickRight = std::max(0.0f, x);
    s.a = button(SDL_CONTROLLER_BUTTON_A);
    s.b = button(SDL_CONTROLLER_BUTTON_B);
    s.y = button(SDL_CONTROLLER_BUTTON_Y);
    return s;
}

} // namespace zephyrola
