/*
 * Declares the adapter that lets the keyboard and the controller drive AppState through
 * NavigationTarget, with every override forwarding to the state of the same name.
 */
#pragma once

#include "frontend/NavigationTarget.h"

#include <QPointer>

namespace zephyrola {

class AppState;

// The keyboard's and the controller's view of the one AppState; holds it weakly.
class AppStateNavigation : public NavigationTarget
{
public:
    explicit AppStateNavigation(AppState *state);

    // Null once the state is gone; FrontEndInput reads it to tell which AppState it is bound to.
    AppState *state() const { return m_state; }

    bool isAvailable() const override;
    bool isGameRunning() const override;
    bool isEmulatorRunning() const override;
    bool isThemeEditorShown() const override;
    bool isSettingsShown() const override;
    bool isAlphabetMode() const override;
    bool isInGameList() const override;
    void move(int step) override;
    void jumpLetter(int direction) override;
    void enterSelectedSystem() override;
    void back() override;
    void launchSelectedGame() override;
    void openAlphabetMenu() override;
    void moveLetter(int step) override;
    void confirmLetter() override;
    void closeAlphabetMenu() override;

private:
    // This does not own the state and becomes null when it is destroyed.
    QPointer<AppState> m_state;
};

} // namespace zephyrola
