#pragma once

#include <QHash>
#include <QtGlobal>

namespace zephyrola {

// Which keys are held, per key code, so a press of a key that is already down counts as its
// auto-repeat however the repeat arrives. X sends a held key's auto-repeat as a release and a press
// with the same time; the toolkit marks such pairs as repeats only when it sees both at once, so
// some reach us as a plain release and a fresh press. A press that follows the release of the same
// key at once (within kRepeatGapMs), after that key has been held longer than any tap
// (kMinHoldMs), continues the hold.
class HeldKeys
{
public:
    static constexpr quint64 kRepeatGapMs = 20;
    static constexpr quint64 kMinHoldMs = 100;

    // A press at `timestampMs` (the event's time); true when it is a repeat of a held key.
    bool press(int key, bool autoRepeat, quint64 timestampMs);
    // A release; one the toolkit marked as an auto-repeat leaves the key held.
    void release(int key, bool autoRepeat, quint64 timestampMs);
    // Forgets every key (focus went elsewhere, so the releases will not be seen).
    void clear() { m_keys.clear(); }

private:
    struct Key
    {
        bool down = false;
        // When the hold began and when the key was last let go.
        quint64 heldSince = 0;
        quint64 releasedAt = 0;
    };
    QHash<int, Key> m_keys;
};

} // namespace zephyrola
