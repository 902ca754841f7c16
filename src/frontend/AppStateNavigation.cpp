/*
 * Forwards the NavigationTarget calls to an AppState held through a QPointer. Each query answers
 * false and each command does nothing when the pointer is null, whether null was passed in or the
 * state was destroyed.
 */
#include "frontend/AppStateNavigation.h"

#include "state/AppState.h"

namespace zephyrola {

// A null state is accepted and gives a target that is never available.
AppStateNavigation::AppStateNavigation(AppState *state) : m_state(state) {}

bool AppStateNavigation::isAvailable() const
{
    // This is the only query that tells a missing state apart: the other queries also answer false
    // when their state is simply off, so callers check this first.
    return !m_state.isNull();
}

bool AppStateNavigation::isGameRunning() const
{
    return m_state && m_state->gameRunning();
}

bool AppStateNavigation::isEmulatorRunning() const
{
    return m_state && m_state->aresRunning();
}

bool AppStateNavigation::isThemeEditorShown() const
{
    return m_state && m_state->showThemeEditor();
}

bool AppStateNavigation::isSettingsShown() const
{
    return m_state && m_state->showSettings();
}

bool AppStateNavigation::isAlphabetMode() const
{
    return m_state && m_state->alphabetMode();
}

bool AppStateNavigation::isInGameList() const
{
    return m_state && m_state->inGameList();
}

void AppStateNavigation::move(int step)
{
    if (m_state)
        m_state->move(step);
}

void AppStateNavigation::jumpLetter(int direction)
{
    if (m_state)
        m_state->jumpLetter(direction);
}

void AppStateNavigation::enterSelectedSystem()
{
    if (m_state)
        m_state->enterSelectedSystem();
}

void AppStateNavigation::back()
{
    if (m_state)
        m_state->back();
}

void AppStateNavigation::launchSelectedGame()
{
    if (m_state)
        m_state->launchSelectedGame();
}

void AppStateNavigation::openAlphabetMenu()
{
    if (m_state)
        m_state->openAlphabetMenu();
}

void AppStateNavigation::moveLetter(int step)
{
    if (m_state)
        m_state->moveLetter(step);
}

void AppStateNavigation::confirmLetter()
{
    if (m_state)
        m_state->confirmLetter();
}

void AppStateNavigation::closeAlphabetMenu()
{
    // This clears the mode directly instead of confirming a letter, so the selection stays where
    // it was.
    if (m_state)
        m_state->setAlphabetMode(false);
}

} // namespace zephyrola
