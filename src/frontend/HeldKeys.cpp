#include "frontend/HeldKeys.h"

namespace zephyrola {

bool HeldKeys::press(int key, bool autoRepeat, quint64 timestampMs)
{
    Key &state = m_keys[key];
    if (autoRepeat || state.down) {
        if (!state.down) {
            state.down = true;
            state.heldSince = timestampMs;
        }
        return true;
    }
    // A release and a press back to back, at the end of a hold longer than a tap: X's auto-repeat.
    const bool continues = state.releasedAt >= state.heldSince && timestampMs >= state.releasedAt &&
                           timestampMs - state.releasedAt <= kRepeatGapMs &&
                           state.releasedAt - state.heldSince >= kMinHoldMs;
    state.down = true;
    if (!continues)
        state.heldSince = timestampMs;
    return continues;
}

void HeldKeys::release(int key, bool autoRepeat, quint64 timestampMs)
{
    if (autoRepeat)
        return;
    const auto found = m_keys.find(key);
    if (found == m_keys.end() || !found->down)
        return;
    found->down = false;
    found->releasedAt = timestampMs;
}

} // namespace zephyrola
