#pragma once

#include <QString>

#include <optional>

namespace zephyrola {

// One reading of a gamepad: the d-pad buttons, the left stick split into four directions (0 to 1
// each) and the three face buttons the front end uses.
struct GamepadState
{
    bool dpadUp = false;
    bool dpadDown = false;
    bool dpadLeft = false;
    bool dpadRight = false;
    float stickUp = 0;
    float stickDown = 0;
    float stickLeft = 0;
    float stickRight = 0;
    bool a = false;
    bool b = false;
    bool y = false;
};

// Where controller readings come from: SDL in the program, a scripted source in tests.
class ControllerInputSource
{
public:
    virtual ~ControllerInputSource() = default;

    // Takes hold of the controller devices (again); called when polling starts.
    virtual void acquire() = 0;
    // Lets go of every device, so another program (an emulator) has them to itself.
    virtual void release() = 0;
    // Brings the device list and states up to date; true when the connected controllers changed.
    virtual bool update() = 0;
    // The name of the first connected controller ("" when it gives none); nothing when none is.
    virtual std::optional<QString> firstControllerName() const = 0;
    // The first controller's state; nothing when no controller with a gamepad layout is connected.
    virtual std::optional<GamepadState> readFirst() const = 0;
};

} // namespace zephyrola
