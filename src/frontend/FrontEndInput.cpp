#include "FrontEndInput.h"

#include "AppState.h"
#include "AppStateNavigation.h"

namespace zephyrola {

namespace {

bool isFrontEndKey(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

} // namespace

FrontEndInput::FrontEndInput(QObject *parent) : QObject(parent) {}

AppState *FrontEndInput::appState() const
{
    const auto *bound = dynamic_cast<const AppStateNavigation *>(m_target.get());
    return bound ? bound->state() : nullptr;
}

void FrontEndInput::setAppState(AppState *state)
{
    if (state == appState())
        return;
    setTarget(std::make_shared<AppStateNavigation>(state));
    emit appStateChanged();
}

void FrontEndInput::setTarget(std::shared_ptr<NavigationTarget> target)
{
    m_target = std::move(target);
}

void FrontEndInput::setShowExitPrompt(bool shown)
{
    if (shown == m_showExitPrompt)
        return;
    m_showExitPrompt = shown;
    emit showExitPromptChanged();
}

void FrontEndInput::setExitSel(int selection)
{
    if (selection == m_exitSel)
        return;
    m_exitSel = selection;
    emit exitSelChanged();
}

bool FrontEndInput::handleKey(int key, bool autoRepeat)
{
    if (!isFrontEndKey(key))
        return false;
    if (!m_target || !m_target->isAvailable())
        return false;
    if (m_target->isGameRunning() || m_target->isThemeEditorShown())
        return true;

    if (m_showExitPrompt) {
        handleExitPrompt(key, autoRepeat);
        return true;
    }
    if (m_target->isAlphabetMode()) {
        // The menu is drawn only in a game list; a flag left over on the main menu is cleared
        // and the key goes to the wheel.
        if (m_target->isInGameList()) {
            handleAlphabetMenu(key);
            return true;
        }
        m_target->closeAlphabetMenu();
    }
    handleWheel(key, autoRepeat);
    return true;
}

void FrontEndInput::handleExitPrompt(int key, bool autoRepeat)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!autoRepeat)
            setExitSel(m_exitSel == 0 ? 1 : 0);
        break;
    case Qt::Key_Return:
        if (m_exitSel == 0)
            emit quitRequested();
        else
            setShowExitPrompt(false);
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
        setShowExitPrompt(false);
        break;
    default:
        break;
    }
}

void FrontEndInput::handleAlphabetMenu(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        m_target->moveLetter(-1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        m_target->moveLetter(+1);
        break;
    case Qt::Key_Return:
        m_target->confirmLetter();
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
        m_target->closeAlphabetMenu();
        break;
    default:
        break;
    }
}

void FrontEndInput::handleWheel(int key, bool autoRepeat)
{
    const std::shared_ptr<NavigationTarget> target = m_target;
    switch (key) {
    case Qt::Key_Up:
        target->move(-1);
        break;
    case Qt::Key_Down:
        target->move(+1);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (autoRepeat)
            target->openAlphabetMenu();
        else
            target->jumpLetter(key == Qt::Key_Left ? -1 : +1);
        break;
    case Qt::Key_Return:
        if (target->isInGameList())
            target->launchSelectedGame();
        else
            target->enterSelectedSystem();
        break;
    case Qt::Key_Backspace:
        target->back();
        break;
    case Qt::Key_Escape:
        if (target->isInGameList()) {
            target->back();
        } else {
            setExitSel(0);
            setShowExitPrompt(true);
        }
        break;
    default:
        break;
    }
}

} // namespace zephyrola
