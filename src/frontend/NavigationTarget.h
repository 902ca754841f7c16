#pragma once

namespace zephyrola {

// What the keyboard and the game controller can read and do on the front end's state. The program
// binds it to the one AppState; tests hand in a recorder.
class NavigationTarget
{
public:
    virtual ~NavigationTarget() = default;

    // False once the state it stands for has been destroyed.
    virtual bool isAvailable() const = 0;
    virtual bool isGameRunning() const = 0;
    // An emulator started without a game (ares, to map a controller) runs: like a game, it has
    // the controller to itself. The keyboard is not affected.
    virtual bool isEmulatorRunning() const { return false; }
    virtual bool isThemeEditorShown() const = 0;
    virtual bool isAlphabetMode() const = 0;
    virtual bool isInGameList() const = 0;

    virtual void move(int step) = 0;
    virtual void jumpLetter(int direction) = 0;
    virtual void enterSelectedSystem() = 0;
    virtual void back() = 0;
    virtual void launchSelectedGame() = 0;
    virtual void openAlphabetMenu() = 0;
    virtual void moveLetter(int step) = 0;
    virtual void confirmLetter() = 0;
    // Closes the alphabet menu without jumping.
    virtual void closeAlphabetMenu() = 0;
};

} // namespace zephyrola
