#pragma once

#include "platform/ControllerInputSource.h"

#include <QList>

struct _SDL_GameController;

namespace zephyrola {

// Reads game controllers through SDL's game-controller API. SDL's controller subsystem runs only
// between acquire() and release(); it never installs signal handlers and queues no events (the
// state is polled).
class SdlControllerSource : public ControllerInputSource
{
public:
    SdlControllerSource() = default;
    ~SdlControllerSource() override;

    void acquire() override;
    void release() override;
    bool update() override;
    std::optional<QString> firstControllerName() const override;
    std::optional<GamepadState> readFirst() const override;

    bool isActive() const { return m_active; }

private:
    void closeController();

    bool m_active = false;
    QList<qint32> m_ids;
    QString m_firstName;
    _SDL_GameController *m_controller = nullptr;
    qint32 m_controllerId = -1;
};

} // namespace zephyrola
