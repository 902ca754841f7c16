#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace zephyrola {

// The exit handler a game launcher is given: called once when the emulator has ended, on any
// thread. Called with no argument after a normal run; with the message for the user when the
// emulator's end says the game could not be run (a failed launch). Converts to
// std::function<void()> for launchers that only report the end.
class GameExit
{
public:
    GameExit() = default;
    explicit GameExit(std::function<void(const QString &failure)> handler)
        : m_handler(std::move(handler))
    {
    }

    void operator()() const { (*this)(QString()); }
    void operator()(const QString &failure) const
    {
        if (m_handler)
            m_handler(failure);
    }

private:
    std::function<void(const QString &)> m_handler;
};

} // namespace zephyrola
