/*
 * Turns key events from the watched object into front-end actions. The event filter hands presses
 * and releases to HeldKeys, which decides whether a press counts as a repeat. handleKey then
 * either answers the exit prompt or passes the action to dispatchAction, and opens the prompt when
 * that asks for it. The bound AppState is recovered from the target, so a target given through
 * setTarget has none.
 */
#include "frontend/FrontEndInput.h"

#include "frontend/ActionDispatcher.h"
#include "frontend/AppStateNavigation.h"
#include "state/AppState.h"

#include <QKeyEvent>

#include <optional>

namespace zephyrola {

namespace {

// The keyboard's seven keys as actions; nothing for any other key.
std::optional<InputAction> keyAction(int key)
{
    switch (key) {
    case Qt::Key_Up:
        return InputAction::Up;
    case Qt::Key_Down:
        return InputAction::Down;
    case Qt::Key_Left:
        return InputAction::Left;
    case Qt::Key_Right:
        return InputAction::Right;
    case Qt::Key_Return:
        return InputAction::Accept;
    case Qt::Key_Backspace:
        return InputAction::Back;
    case Qt::Key_Escape:
        return InputAction::Exit;
    default:
        return std::nullopt;
    }
}

} // namespace

FrontEndInput::FrontEndInput(QObject *parent) : QObject(parent) {}

AppState *FrontEndInput::appState() const
{
    // A target of another type, such as a test recorder, gives no AppState here.
    const auto *bound = dynamic_cast<const AppStateNavigation *>(m_target.get());
    return bound ? bound->state() : nullptr;
}

void FrontEndInput::setAppState(AppState *state)
{
    // After the bound state is destroyed this compares null, so setting null again changes
    // nothing.
    if (state == appState())
        return;
    // A fresh wrapper each time; the old one lives on while a running handleKey still holds its
    // copy.
    setTarget(std::make_shared<AppStateNavigation>(state));
    emit appStateChanged();
}

void FrontEndInput::setTarget(std::shared_ptr<NavigationTarget> target)
{
    // Emits no appStateChanged, even when appState() changes as a result.
    m_target = std::move(target);
}

void FrontEndInput::setShowExitPrompt(bool shown)
{
    if (shown == m_showExitPrompt)
        return;
    m_showExitPrompt = shown;
    emit showExitPromptChanged();
}

void FrontEndInput::setExitSel(int selection)
{
    if (selection == m_exitSel)
        return;
    m_exitSel = selection;
    emit exitSelChanged();
}

void FrontEndInput::setKeySource(QObject *source)
{
    if (source == m_keySource)
        return;
    if (m_keySource)
        m_keySource->removeEventFilter(this);
    m_keySource = source;
    // Keys held on the old source will never be released here, so their state is dropped.
    m_held.clear();
    if (m_keySource)
        m_keySource->installEventFilter(this);
    emit keySourceChanged();
}

bool FrontEndInput::keyPressed(int key, bool autoRepeat, quint64 timestampMs)
{
    // The repeat flag comes from HeldKeys. For example, a press at 1000, a release at 1300 and a
    // press at 1310 has a gap of 10 (at most 20) after a 300 hold (at least 100), so it counts as
    // a repeat.
    return handleKey(key, m_held.press(key, autoRepeat, timestampMs));
}

void FrontEndInput::keyReleased(int key, bool autoRepeat, quint64 timestampMs)
{
    m_held.release(key, autoRepeat, timestampMs);
}

bool FrontEndInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_keySource)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Unhandled keys let the event go on to the item's own handlers.
        if (!keyPressed(key->key(), key->isAutoRepeat(), key->timestamp()))
            return false;
        key->accept();
        return true;
    }
    case QEvent::KeyRelease: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        keyReleased(key->key(), key->isAutoRepeat(), key->timestamp());
        // Releases are never consumed, so other handlers still see them.
        return false;
    }
    case QEvent::FocusOut:
        // The releases go elsewhere now.
        m_held.clear();
        return false;
    default:
        return false;
    }
}

bool FrontEndInput::handleKey(int key, bool autoRepeat)
{
    const std::optional<InputAction> action = keyAction(key);
    // Unmapped keys, and any key while there is no available state, are left unhandled.
    if (!action || !m_target || !m_target->isAvailable())
        return false;
    // The exit prompt is the keyboard's alone: the controller never opens or answers it.
    if (m_showExitPrompt && !m_target->isGameRunning() && !m_target->isThemeEditorShown() &&
        !m_target->isSettingsShown()) {
        // Every mapped key is consumed while the prompt is up, even those that do nothing there.
        handleExitPrompt(*action, autoRepeat);
        return true;
    }
    // The target may go away while the action runs; keep it until the action is done.
    const std::shared_ptr<NavigationTarget> target = m_target;
    if (dispatchAction(*target, *action, autoRepeat) == DispatchResult::ExitPromptRequested) {
        // The prompt always opens on "Yes".
        setExitSel(0);
        setShowExitPrompt(true);
    }
    return true;
}

void FrontEndInput::handleExitPrompt(InputAction action, bool autoRepeat)
{
    switch (action) {
    case InputAction::Left:
    case InputAction::Right:
        // Repeats are ignored, so holding the key does not flip the choice back and forth.
        if (!autoRepeat)
            setExitSel(m_exitSel == 0 ? 1 : 0);
        break;
    case InputAction::Accept:
        // Confirming "Yes" leaves the prompt shown; only "No" hides it.
        if (m_exitSel == 0)
            emit quitRequested();
        else
            setShowExitPrompt(false);
        break;
    case InputAction::Back:
    case InputAction::Exit:
        setShowExitPrompt(false);
        break;
    // Up, Down and LetterMenu do nothing, yet the key still counts as handled.
    default:
        break;
    }
}

} // namespace zephyrola
