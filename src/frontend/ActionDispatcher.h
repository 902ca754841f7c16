#pragma once

#include "frontend/InputAction.h"
#include "frontend/NavigationTarget.h"

namespace zephyrola {

// What an action came to, for the part the input device finishes itself.
enum class DispatchResult
{
    // Not for the front end (no state to act on): let the event go on.
    Ignored,
    // Acted on, or swallowed while a game runs, the theme editor is shown or the settings sheet is
    // open.
    Handled,
    // Exit on the main menu: the caller shows the exit prompt.
    ExitPromptRequested,
};

// The one place that decides what an action does: in the alphabet menu, on the wheel of systems or
// of games. repeat is true for the held key's auto-repeat (or the controller's own repeat).
DispatchResult dispatchAction(NavigationTarget &target, InputAction action, bool repeat);

} // namespace zephyrola
