#pragma once

namespace zephyrola {

// What a key or a controller button means to the front end, whichever device it came from. The
// keyboard and the controller translate their raw input into these; one dispatcher decides what
// each does on the screen shown.
enum class InputAction
{
    Up,
    Down,
    Left,
    Right,
    Accept,
    Back,
    // Back, or on the main menu the exit prompt (the keyboard's Escape; the controller has none).
    Exit,
    LetterMenu,
};

} // namespace zephyrola
