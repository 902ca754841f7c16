#include "frontend/ActionDispatcher.h"

namespace zephyrola {

namespace {

void dispatchInLetterMenu(NavigationTarget &target, InputAction action)
{
    switch (action) {
    case InputAction::Up:
    case InputAction::Left:
        target.moveLetter(-1);
        break;
    case InputAction::Down:
    case InputAction::Right:
        target.moveLetter(+1);
        break;
    case InputAction::Accept:
        target.confirmLetter();
        break;
    case InputAction::Back:
    case InputAction::Exit:
        target.closeAlphabetMenu();
        break;
    case InputAction::LetterMenu:
        break;
    }
}

DispatchResult dispatchOnWheel(NavigationTarget &target, InputAction action, bool repeat)
{
    switch (action) {
    case InputAction::Up:
        target.move(-1);
        break;
    case InputAction::Down:
        target.move(+1);
        break;
    case InputAction::Left:
    case InputAction::Right:
        // A held letter jump opens the letter menu instead of jumping again.
        if (repeat)
            target.openAlphabetMenu();
        else
            target.jumpLetter(action == InputAction::Left ? -1 : +1);
        break;
    case InputAction::Accept:
        if (target.isInGameList())
            target.launchSelectedGame();
        else
            target.enterSelectedSystem();
        break;
    case InputAction::Back:
        target.back();
        break;
    case InputAction::Exit:
        if (!target.isInGameList())
            return DispatchResult::ExitPromptRequested;
        target.back();
        break;
    case InputAction::LetterMenu:
        target.openAlphabetMenu();
        break;
    }
    return DispatchResult::Handled;
}

} // namespace

DispatchResult dispatchAction(NavigationTarget &target, InputAction action, bool repeat)
{
    if (!target.isAvailable())
        return DispatchResult::Ignored;
    // The settings sheet holds the keyboard and the controller while it is open: the wheel and the
    // letter menu behind it stay where they are.
    if (target.isGameRunning() || target.isThemeEditorShown() || target.isSettingsShown())
        return DispatchResult::Handled;
    if (target.isAlphabetMode()) {
        // The menu is drawn only in a game list; a flag left over on the main menu is cleared and
        // the action goes to the wheel.
        if (target.isInGameList()) {
            dispatchInLetterMenu(target, action);
            return DispatchResult::Handled;
        }
        target.closeAlphabetMenu();
    }
    return dispatchOnWheel(target, action, repeat);
}

} // namespace zephyrola
